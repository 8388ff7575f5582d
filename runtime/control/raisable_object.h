// The root of every object that can be raised, and the small class record each class has: its
// exact name, as the reports print it, and its parent. C++ type names are not the class names.
#pragma once

// The record of one class: its exact name, as the reports print it, and its parent.
struct ClassRecord {
  const char* name;
  const ClassRecord* parent;
};

// True when `cls` is `ancestor` or derives from it.
bool InheritsFrom(const ClassRecord* cls, const ClassRecord* ancestor);

// The root of every object that can be raised; classes outside the Exception tree derive from
// it directly. Objects live on the run-time's memory layer and are released, never deleted.
class ExceptionObject {
 public:
  explicit ExceptionObject(const ClassRecord& cls) : class_(&cls) {}
  ExceptionObject(const ExceptionObject&) = delete;
  ExceptionObject& operator=(const ExceptionObject&) = delete;

  const ClassRecord& Class() const { return *class_; }

  // Releases the object's memory (and everything it owns). The one operation a class overrides.
  virtual void Release();

 protected:
  virtual ~ExceptionObject() = default;

 private:
  const ClassRecord* class_;
};

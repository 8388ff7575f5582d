/*
 * Tests class descent along the parent links, and ends raisable objects by destructor, then memory
 * release.
 */
#include "runtime/control/raisable_object.h"

#include "base/memory.h"

bool InheritsFrom(const ClassRecord* cls, const ClassRecord* ancestor) {
  for (; cls != nullptr; cls = cls->parent) {
    if (cls == ancestor) return true;
  }
  return false;
}

void ExceptionObject::Release() {
  this->~ExceptionObject();
  ReleaseMemory(this);
}

// Starting and stopping the exception layer (the start and finish of the last module).
#pragma once

// Installs the unhandled-exception report, builds the two prebuilt objects and, last, hooks
// every later run-time error into its exception form.
void StartExceptionLayer();

// Releases the two prebuilt objects. The hooks stay installed.
void StopExceptionLayer();

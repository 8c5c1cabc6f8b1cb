#pragma once
// The windowed launcher's entry (the launcher_app library, built with the chosen shell):
// assembles the application and runs its window.

namespace tavon {

// Sets up the application and gives the calling thread to the window's event loop for
// the rest of the process's life. Returns only when start-up fails: a fatal message naming
// the failure has then been written to standard error, and the result is the exit status.
// `argv` is main's: a launcher whose app was replaced at start starts again with it.
int run(char** argv);

}  // namespace tavon

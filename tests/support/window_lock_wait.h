// Windows: the one-window lock that Vennic.exe (or the window's tests, whose start runs the same
// code) claims at start is a named mutex of the user's. Wine lets an ended program go of it a
// moment after the program is gone, and a start that finds it held ends without a window.
#pragma once

// Returns once no program holds the lock, or after about ten seconds.
void WaitUntilNoWindowLockIsHeld();

// The temporary files in use now, held where a signal handler can reach them without taking a
// lock or touching the heap, so that a program ended by a signal leaves none of them behind.
#pragma once

// Takes a place for path before its file is created (so no moment exists in which the file is
// there and unknown). Returns the place, or -1 when every place is taken or path is too long.
int tftp_temporary_track(const char* path);
// The path held at a place that tftp_temporary_track returned.
const char* tftp_temporary_path(int slot);
// Gives the place back once its file is renamed or removed.
void tftp_temporary_forget(int slot);

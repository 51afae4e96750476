// The console or terminal behind stderr, where the progress line goes.
#pragma once

// True when stderr is a terminal (a console on Windows), where a line redrawn in place is read
// by a person; false for a pipe, a file or the null device, which get no progress line at all.
bool StderrIsTerminal();

// The width of that terminal in columns, or 80 when it cannot be asked.
int StderrColumns();

// Its height in lines, or 24 when it cannot be asked.
int StderrRows();

// Makes the terminal follow the escape sequences that move the cursor up and clear a line,
// which a Windows console does only when asked. False when it cannot: then only plain lines
// may be written.
bool StderrFollowsCursorMoves();

// A file made only where nothing is yet: the one step that tells two processes which of them
// took a name, so that neither writes in place of the other's file.
#pragma once

#include <string>

enum class NewFile {
    kMade,   // an empty file of this process's own is there now
    kTaken,  // something is at the name already (a file, a folder, a link): it is left as it is
    kFailed  // nothing can be made there (no such folder, no right, not a UTF-8 name)
};

// Makes an empty regular file at the UTF-8 path, never through or in place of anything there.
NewFile MakeNewFile(const std::string& path);

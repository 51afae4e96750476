// Runs a piece of a test in a child process: with a time limit, so that a call that hangs
// fails the test instead of stopping it, and optionally in private namespaces (a mount table of
// its own for a tiny file system, a network with nothing but loopback), which needs root.
#pragma once

#include <functional>
#include <string>

struct IsolatedResult {
    enum Status { kDone, kNoNamespace, kHung, kCrashed } status = kCrashed;
    int value = 0;    // what the body returned, when kDone
    std::string why;  // for kNoNamespace: the reason, for the skip message
};

// unshare_flags: CLONE_NEWNS, CLONE_NEWNET or 0. The body runs in the child and returns an int.
IsolatedResult RunIsolated(int unshare_flags, int time_limit_s, const std::function<int()>& body);

// In a new network namespace loopback starts down; brings it up. False on failure.
bool BringLoopbackUp();
// Mounts a tmpfs of the given size on folder; only inside a private mount namespace.
bool MountTinyTmpfs(const std::string& folder, const std::string& size, std::string* why);

// Starting and stopping the real servers that the tests run on loopback (BSD sockets).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// A UDP port on 127.0.0.1 (ipv6: on [::1]) that was free a moment ago; the server binds it
// right after.
uint16_t FreeLoopbackUdpPort(bool ipv6 = false);

// Starts args[0] with args and waits (a bounded wait) until something has bound the UDP port on
// 127.0.0.1 (ipv6: on [::1]). The server's output goes to output_file, or nowhere when it is
// empty; the server ends with the test process, even one that crashed. Returns its process id,
// or -1 when it did not start or left, with nothing left running.
int StartLoopbackServer(const std::vector<std::string>& args, uint16_t port,
                        const std::filesystem::path& output_file = {}, bool ipv6 = false);

// Ends a server that StartLoopbackServer started (SIGTERM, then SIGKILL if it has not ended
// after three seconds), and waits for it.
void StopLoopbackServer(int pid);

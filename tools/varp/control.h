// The control channel of a serving ZQHVarp: other ZQHVarp invocations ask the server to reload
// its directory or to stop. Needed because on Windows the published objects live only as long
// as the process that holds them, so a reload must be done by that process.
//
// Objects: the mapping "ZQHVarp.ctl" (a ControlBlock) and the auto-reset event "ZQHVarp.req",
// both under the ZQ_IPC_PREFIX like every other object. One client at a time is assumed (a
// second client's request may replace the first's before the server reads it).
#pragma once

#include <cstdint>
#include <string>

#include "platform.h"

namespace kv {

enum class Command : uint32_t { Ping = 0, Reload = 1, Stop = 2 };

#pragma pack(push, 1)
struct ControlBlock {
    uint32_t magic;       // kControlMagic once the server has filled the block
    uint32_t server_pid;
    uint32_t request;     // incremented by a client for each request
    uint32_t command;     // the Command of the latest request
    uint32_t done;        // the latest request the server has answered
    int32_t result;       // 0 = the request succeeded
    char dir[1024];       // the directory the server serves (terminated)
    char message[512];    // the server's answer (terminated)
};
#pragma pack(pop)

constexpr uint32_t kControlMagic = 0x5056515Au;  // "ZQVP"

// The server side, owned by `ZQHVarp serve`.
class ControlServer {
public:
    ControlServer() = default;
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;
    ~ControlServer() { close(); }

    // Creates the channel for serving `dir`. Fails when another server answers on it; a channel
    // left by a server that ended without closing it (POSIX) is replaced.
    bool open(const std::string& dir, std::string* why);
    // Waits up to `timeout_ms` for a request; true with its command when one came.
    bool wait(uint32_t timeout_ms, Command* command);
    void answer(bool ok, const std::string& message);
    void close();

private:
    plat::Handle mapping_ = 0;
    plat::Handle event_ = 0;
    ControlBlock* block_ = nullptr;
    uint32_t seen_ = 0;
};

enum class Reach { NoServer, Answered, NoAnswer };

struct ServerAnswer {
    bool ok = false;
    std::string message;
    std::string dir;   // what the server serves
    uint32_t pid = 0;
};

// Sends `command` to a server and waits up to `timeout_ms` for its answer.
Reach ask_server(Command command, uint32_t timeout_ms, ServerAnswer* answer);

}  // namespace kv

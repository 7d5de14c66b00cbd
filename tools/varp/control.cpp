// The control channel of a serving ZQHVarp.
#include "control.h"

#include <atomic>
#include <cstring>

namespace kv {

namespace {

// Lets one process send commands to another through a small shared memory block and an event.
// ControlServer makes both objects in open, and its owner then pairs wait with answer until close;
// ask_server runs one whole exchange from the client side. A request is a counter: the client
// raises it, the server copies the value it took into done, and the client polls until done equals
// its own value. The magic word is set last and cleared first, so it tells whether the block can
// be used.
constexpr const char* kMappingName = "ZQHVarp.ctl";
constexpr const char* kEventName = "ZQHVarp.req";
constexpr uint32_t kMappingSize = 4096;
// How long a new server waits for an old one to show it is alive.
constexpr uint32_t kPingMs = 3000;

// atomic_ref needs a non-const object, hence the cast; nothing is written. The acquire pairs with
// the release in store, so whoever sees a new counter or magic also sees the fields written before
// it.
uint32_t load(const uint32_t& v) { return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(v)).load(std::memory_order_acquire); }
void store(uint32_t& v, uint32_t x) { std::atomic_ref<uint32_t>(v).store(x, std::memory_order_release); }

// Text that does not fit is cut, and the rest of the field is zeroed so that nothing of a longer
// earlier text remains: 600 bytes put into message[512] keep 511 and a terminator.
void put(char* dst, size_t size, const std::string& s) {
    size_t n = std::min(s.size(), size - 1);
    std::memcpy(dst, s.data(), n);
    std::memset(dst + n, 0, size - n);
}

std::string get(const char* src, size_t size) { return std::string(src, strnlen(src, size)); }

}  // namespace

bool ControlServer::open(const std::string& dir, std::string* why) {
    ServerAnswer a;
    switch (ask_server(Command::Ping, kPingMs, &a)) {
    case Reach::Answered:
        *why = "ZQHVarp (process " + std::to_string(a.pid) + ") already serves " + a.dir;
        return false;
    case Reach::NoAnswer:
    case Reach::NoServer:
        break;
    }
    // Both objects are made new. One left over from a server of this user that did not end
    // cleanly (POSIX names persist) is removed first; the OS layer refuses one of another user,
    // who could otherwise read the requests or answer them in the server's name.
    for (int attempt = 0; attempt < 2 && !event_; ++attempt) {
        // Creation can succeed with a handle to an existing object, which only the last error
        // tells, so an older error value must be cleared first.
        plat::set_last_error(0);
        event_ = plat::event_create(kEventName, false, false, plat::null_dacl_security_attributes());
        if (event_ && plat::last_error() == plat::kErrAlreadyExists) {
            plat::close_handle(event_);
            event_ = 0;
            plat::event_remove(kEventName);
            // Set again because closing and removing may change it; the failure message below
            // prints it when the second attempt also meets an existing object.
            plat::set_last_error(plat::kErrAlreadyExists);
        } else if (!event_) {
            break;
        }
    }
    if (!event_) {
        *why = "cannot create the control event " + plat::object_name(kEventName) + " (error " +
               std::to_string(plat::last_error()) + (plat::last_error() == plat::kErrAccessDenied ? ": another user's" : "") + ")";
        return false;
    }
    for (int attempt = 0; attempt < 2 && !mapping_; ++attempt) {
        plat::set_last_error(0);
        mapping_ = plat::mapping_create(kMappingName, kMappingSize);
        if (mapping_ && plat::last_error() == plat::kErrAlreadyExists) {
            plat::close_handle(mapping_);
            mapping_ = 0;
            plat::mapping_remove(kMappingName);
            plat::set_last_error(plat::kErrAlreadyExists);
        } else if (!mapping_) {
            break;
        }
    }
    uint32_t size = 0;
    block_ = mapping_ ? static_cast<ControlBlock*>(plat::mapping_view(mapping_, &size)) : nullptr;
    if (!block_ || size < sizeof(ControlBlock)) {
        *why = "cannot create the control mapping " + plat::object_name(kMappingName) + " (error " +
               std::to_string(plat::last_error()) + (plat::last_error() == plat::kErrAccessDenied ? ": another user's" : "") + ")";
        close();
        return false;
    }
    std::memset(block_, 0, sizeof *block_);
    block_->server_pid = plat::process_id();
    put(block_->dir, sizeof block_->dir, dir);
    seen_ = 0;
    store(block_->magic, kControlMagic);
    return true;
}

bool ControlServer::wait(uint32_t timeout_ms, Command* command) {
    if (!block_) return false;
    // A request that came before this call is taken without waiting. Its event may still be set
    // and end a later wait at once, so the counter is compared again after waiting.
    if (load(block_->request) == seen_) {
        plat::wait_one(event_, timeout_ms);
        if (load(block_->request) == seen_) return false;
    }
    seen_ = load(block_->request);
    *command = static_cast<Command>(load(block_->command));
    return true;
}

void ControlServer::answer(bool ok, const std::string& message) {
    if (!block_) return;
    put(block_->message, sizeof block_->message, message);
    block_->result = ok ? 0 : 1;
    // Stored last, since the client reads result and message as soon as done equals its number.
    store(block_->done, seen_);
}

void ControlServer::close() {
    // Only the names of objects this server made are removed.
    if (block_) {
        // Ends the polling of clients that still have the block mapped; it must be written before
        // the view goes.
        store(block_->magic, 0);
        plat::mapping_unview(block_);
        block_ = nullptr;
    }
    if (mapping_) {
        plat::close_handle(mapping_);
        plat::mapping_remove(kMappingName);
    }
    if (event_) {
        plat::close_handle(event_);
        plat::event_remove(kEventName);
    }
    mapping_ = event_ = 0;
}

Reach ask_server(Command command, uint32_t timeout_ms, ServerAnswer* answer) {
    plat::Handle mapping = plat::mapping_open(kMappingName);
    if (!mapping) return Reach::NoServer;
    uint32_t size = 0;
    auto* block = static_cast<ControlBlock*>(plat::mapping_view(mapping, &size));
    if (!block || size < sizeof(ControlBlock) || load(block->magic) != kControlMagic) {
        if (block) plat::mapping_unview(block);
        plat::close_handle(mapping);
        return Reach::NoServer;
    }
    answer->pid = block->server_pid;
    answer->dir = get(block->dir, sizeof block->dir);
    plat::Handle event = plat::event_open(kEventName);
    Reach reach = Reach::NoAnswer;
    if (event) {
        // The command goes in before the counter, because the server reads it once the counter has
        // changed.
        store(block->command, static_cast<uint32_t>(command));
        uint32_t mine = load(block->request) + 1;
        store(block->request, mine);
        plat::event_set(event);
        uint64_t until = plat::tick_ms() + timeout_ms;
        for (;;) {
            if (load(block->done) == mine) {
                answer->ok = block->result == 0;
                answer->message = get(block->message, sizeof block->message);
                reach = Reach::Answered;
                break;
            }
            // A server that closes clears the magic. For Stop that may be the effect asked for, so
            // polling goes on until done matches or the time is up.
            if (load(block->magic) != kControlMagic && command != Command::Stop) break;
            if (plat::tick_ms() >= until) break;
            plat::sleep_ms(10);
        }
        plat::close_handle(event);
    }
    plat::mapping_unview(block);
    plat::close_handle(mapping);
    return reach;
}

}  // namespace kv

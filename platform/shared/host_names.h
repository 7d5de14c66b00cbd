// Host-name checks shared by both backends' reachability tests.
#pragma once

namespace plat::shared {

// ASCII comparison without regard to case.
bool equal_nocase(const char* a, const char* b);
// Host names, dotted or IPv6 addresses, at most 253 characters. Anything else never resolves,
// and is not handed to the resolver at all.
bool plausible_host_name(const char* host);
// "localhost" or this computer's own name.
bool names_this_machine(const char* host);

// The reachability answer when it needs no network: a name that can never resolve (not answered)
// or one of this machine (answered). True with *answered set; false when the host must be asked.
bool answered_locally(const char* host, bool* answered);

}  // namespace plat::shared

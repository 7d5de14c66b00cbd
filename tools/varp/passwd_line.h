// ZQHVarp passwd-line USER: the password-file line of a user, for the plant source.
#pragma once

#include <string>

namespace kv {

// Reads the password (terminal without echo, or standard input) and prints
// "USER:digest:time" on standard output. Exit code 0, or 2 for a bad name or no password.
int cmd_passwd_line(const std::string& user);

}  // namespace kv

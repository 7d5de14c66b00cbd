// The operator security of a plant source: the file that the plant description names in its
// "security" field (users, groups, consoles, the users' password-file lines). Internal to
// kelt_source.
#pragma once

#include "reader.h"

namespace ks::detail {

// Reads the security file named by root."security", when there is one, into m.security.
// Problems name the security file and the line at fault.
void read_security(Ctx& ctx, Obj& root, kb::Model& m);

}  // namespace ks::detail

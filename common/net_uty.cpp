// libzqcNetUty: whether another computer answers on the network, asked before the password
// master copy on the database machine is used, so a machine that is down costs a short wait
// instead of a long file-system time-out.
#include "platform.h"
#include "zqc.h"

namespace {

// Long enough for a host across a busy network to answer, short enough that a check of a
// machine that is down stays a short pause for the operator.
constexpr uint32_t kAnswerWaitMs = 1000;

}  // namespace

extern "C" ZQC_NETUTY_API uint32_t ZQCPing(const char* computer, int* answered) {
    if (!answered) return 87;  // ERROR_INVALID_PARAMETER
    bool yes = false;
    if (!plat::host_reachable(computer, kAnswerWaitMs, &yes)) {
        *answered = 0;
        uint32_t err = plat::last_error();
        return err ? err : 87;
    }
    *answered = yes ? 1 : 0;
    return 0;
}

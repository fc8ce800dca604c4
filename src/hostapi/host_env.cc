#include "hostapi/host_env.h"

namespace omba {
namespace {
Env* g_test_env = nullptr;  // constant-initialised: no start-up order to depend on
}  // namespace

Env* CurrentEnv() { return g_test_env != nullptr ? g_test_env : Env::Default(); }

void SetEnvForTesting(Env* env) { g_test_env = env; }

}  // namespace omba

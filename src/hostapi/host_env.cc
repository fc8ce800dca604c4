#include "hostapi/host_env.h"

#include "port/threads.h"

namespace omba {
namespace {
Env* g_test_env = nullptr;  // constant-initialised: no start-up order to depend on
int g_test_threads = -1;
}  // namespace

Env* CurrentEnv() { return g_test_env != nullptr ? g_test_env : Env::Default(); }

void SetEnvForTesting(Env* env) { g_test_env = env; }

int WorkerThreads() { return g_test_threads >= 0 ? g_test_threads : DefaultWorkerThreads(); }

void SetWorkerThreadsForTesting(int threads) { g_test_threads = threads; }

}  // namespace omba

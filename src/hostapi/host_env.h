// The Env the exported functions use: the platform's own, unless a test
// installed another. Process-wide, like everything of the host interface.
#ifndef OMBALIB_HOSTAPI_HOST_ENV_H_
#define OMBALIB_HOSTAPI_HOST_ENV_H_

#include "port/env.h"

namespace omba {

Env* CurrentEnv();
// Installs `env` (nullptr restores the default). For tests only.
void SetEnvForTesting(Env* env);

// How many worker threads a call may start to read rows: the platform's
// default, unless a test set another (-1 restores the default).
int WorkerThreads();
void SetWorkerThreadsForTesting(int threads);

}  // namespace omba

#endif  // OMBALIB_HOSTAPI_HOST_ENV_H_

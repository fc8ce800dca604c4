// The Env the exported functions use: the platform's own, unless a test
// installed another. Process-wide, like everything of the host interface.
#ifndef OMBALIB_HOSTAPI_HOST_ENV_H_
#define OMBALIB_HOSTAPI_HOST_ENV_H_

#include "port/env.h"

namespace omba {

Env* CurrentEnv();
// Installs `env` (nullptr restores the default). For tests only.
void SetEnvForTesting(Env* env);

}  // namespace omba

#endif  // OMBALIB_HOSTAPI_HOST_ENV_H_

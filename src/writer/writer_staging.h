// The staging names of outputs, whose rule is the OS seam's
// (port/staging_names.h), shared by everything that stages files; named here
// too for the writer's clients.
#ifndef OMBALIB_WRITER_WRITER_STAGING_H_
#define OMBALIB_WRITER_WRITER_STAGING_H_

#include "port/staging_names.h"

namespace omba::writer {

using omba::StagingName;
using omba::StagingProcess;
using omba::StaleStaging;

}  // namespace omba::writer

#endif  // OMBALIB_WRITER_WRITER_STAGING_H_

/* A program built against an installed Ombalib, in C as most hosts are: it
 * includes the public header, links the shared library and calls into it. */
#include <ombalib/ombalib.h>
#include <stdio.h>

int main(void) {
  const int32_t version = getOmbaVersion();
  printf("getOmbaVersion() = %d\n", (int)version);
  /* No such raster: 0, never another value. */
  if (IsValidFile("/nonexistent/omba-consumer") != 0) return 2;
  return version == 13 ? 0 : 1;
}

/* A program built against an installed Ombalib, in C as most hosts are: it
 * includes the public header, links the shared library and calls into it. */
#include <ombalib/ombalib.h>
#include <stdio.h>
#include <string.h>

int main(void) {
  const int32_t version = getOmbaVersion();
  printf("getOmbaVersion() = %d\n", (int)version);
  /* No such raster: 0, never another value. */
  if (IsValidFile("/nonexistent/omba-consumer") != 0) return 2;
  /* Without OMBALIB_NO_TRIM the header declares trim. */
  OmbaCountedString source = {6, " \"a b\""};
  OmbaCountedString result;
  trim(&source, &result);
  if (result.length != 3 || memcmp(result.text, "a b", 3) != 0) return 3;
  return version == 13 ? 0 : 1;
}

/* A program with a trim of its own, as many C programs have: with
 * OMBALIB_NO_TRIM the header leaves the library's out, whose declaration
 * would conflict with this one. It prints the header's version, which must
 * be the library's. */
#define OMBALIB_NO_TRIM
#include <ctype.h>
#include <ombalib/ombalib.h>
#include <stdio.h>
#include <string.h>

/* Cuts the blanks off the end of text, in place. */
char* trim(char* text) {
  size_t length = strlen(text);
  while (length > 0 && isspace((unsigned char)text[length - 1])) text[--length] = '\0';
  return text;
}

int main(void) {
  char word[] = "raster  ";
  if (strcmp(trim(word), "raster") != 0) return 3;
  printf("ombalib %d.%d.%d\n", OMBALIB_VERSION_MAJOR, OMBALIB_VERSION_MINOR, OMBALIB_VERSION_PATCH);
  return getOmbaVersion() == OMBALIB_VERSION_MAJOR ? 0 : 1;
}

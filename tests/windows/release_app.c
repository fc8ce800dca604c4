/* A program built against the Windows release's header and import library,
 * and against the Linux library, so that the two can be compared: it calls
 * each of the five functions and prints what they answer.
 * Usage: release_app RASTER.OMB OUT.bil */
#include <ombalib/ombalib.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
  int32_t first = 0, columns = 0, rows = 0;
  MapBounds edges;
  OmbaCountedString source, result;
  const char* text = " \"land cover\"  ";
  if (argc != 3) {
    fprintf(stderr, "usage: release_app RASTER.OMB OUT.bil\n");
    return 2;
  }
  printf("version %d\n", getOmbaVersion());
  printf("valid %d\n", IsValidFile(argv[1]));
  if (!QueryImageInfo(argv[1], &first, &columns, &rows, &edges)) return 1;
  printf("%d x %d cells from %d, edges %.3f %.3f %.3f %.3f\n", columns, rows, first, edges.left,
         edges.top, edges.right, edges.bottom);
  /* A window off the grid's lines, resampled, so that the geometry's
   * rounding shows in the files. */
  edges.left += 1234.5;
  edges.top -= 987.25;
  edges.right -= 4321.75;
  if (!GetImage(argv[1], argv[2], &edges, columns / 3, rows / 3 + 1)) return 1;
  printf("clipped %.6f %.6f %.6f %.6f\n", edges.left, edges.top, edges.right, edges.bottom);
  source.length = (unsigned char)strlen(text);
  memcpy(source.text, text, source.length);
  trim(&source, &result);
  printf("trim [%.*s]\n", (int)result.length, (const char*)result.text);
  return 0;
}

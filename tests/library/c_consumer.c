/* A C program that knows only the public header: decodes a COD file and prints its size and a
 * checksum of its RGB pixels, or the library's message. */
#include <stdio.h>
#include <stdlib.h>

#include <quorvane/quorvane.h>

int main(int argc, char **argv) {
  FILE *in;
  unsigned char *bytes;
  long size;
  qv_decoder *decoder;
  qv_image image;
  qv_status status;
  unsigned long checksum = 0, n;
  if (argc != 2) {
    fprintf(stderr, "usage: c_consumer FILE.cod\n");
    return 2;
  }
  in = fopen(argv[1], "rb");
  if (!in) return 1;
  fseek(in, 0, SEEK_END);
  size = ftell(in);
  fseek(in, 0, SEEK_SET);
  bytes = (unsigned char *)malloc((size_t)size);
  if (!bytes || fread(bytes, 1, (size_t)size, in) != (size_t)size) return 1;
  fclose(in);
  decoder = qv_decoder_new();
  status = qv_decode(decoder, bytes, (size_t)size, QV_FORMAT_RGB, &image);
  if (status != QV_OK) {
    fprintf(stderr, "%s\n", qv_decoder_message(decoder));
    return 1;
  }
  for (n = 0; n < image.stride * image.height; ++n) checksum = (checksum * 31 + image.pixels[n]) & 0xFFFFFFFFul;
  printf("%lu %lu %08lx\n", image.width, image.height, checksum);
  qv_image_free(decoder, &image);
  qv_decoder_free(decoder);
  free(bytes);
  return 0;
}

/* A C program that knows only the public header: decodes a COD file and prints its size and a
 * checksum of its RGB pixels, or the library's message. Its own functions bear names that the
 * library uses inside (ParseHeader, ReadBit, DecodeImage): linked with the static library, too, the
 * two never meet. */
#include <stdio.h>
#include <stdlib.h>

#include <quorvane/quorvane.h>

/* 1 when the bytes start as a COD file does: "ZYN", "2", a digit "3" to "5", "Z". */
int ParseHeader(const unsigned char *bytes, long size) {
  return size >= 8 && bytes[0] == 'Z' && bytes[1] == 'Y' && bytes[2] == 'N' && bytes[3] == '2' &&
         bytes[5] >= '3' && bytes[5] <= '5' && bytes[7] == 'Z';
}

/* Bit `at` of the bytes, the first bit the most significant one. */
int ReadBit(const unsigned char *bytes, unsigned long at) { return (bytes[at >> 3] >> (7 - (at & 7))) & 1; }

qv_status DecodeImage(const unsigned char *bytes, long size, qv_decoder *decoder, qv_image *image) {
  if (!ParseHeader(bytes, size) || ReadBit(bytes, 1) != 1) return QV_ERROR_NOT_COD; /* 'Z' is 0x5A */
  return qv_decode(decoder, bytes, (size_t)size, QV_FORMAT_RGB, image);
}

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
  status = DecodeImage(bytes, size, decoder, &image);
  if (status != QV_OK) {
    fprintf(stderr, "%s\n", status == QV_ERROR_NOT_COD ? "not a COD file" : qv_decoder_message(decoder));
    return 1;
  }
  for (n = 0; n < image.stride * image.height; ++n) checksum = (checksum * 31 + image.pixels[n]) & 0xFFFFFFFFul;
  printf("%lu %lu %08lx\n", image.width, image.height, checksum);
  qv_image_free(decoder, &image);
  qv_decoder_free(decoder);
  free(bytes);
  return 0;
}

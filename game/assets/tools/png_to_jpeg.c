/* Converts one PNG to a baseline JPEG (quality 90) for the asset build.
 * Usage: png_to_jpeg in.png out.jpg */
#include <SDL.h>
#include <SDL_image.h>
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s in.png out.jpg\n", argv[0]);
    return 2;
  }
  if (IMG_Init(IMG_INIT_PNG | IMG_INIT_JPG) == 0) {
    fprintf(stderr, "image codecs unavailable: %s\n", IMG_GetError());
    return 1;
  }
  SDL_Surface* in = IMG_Load(argv[1]);
  if (in == NULL) {
    fprintf(stderr, "cannot read %s: %s\n", argv[1], IMG_GetError());
    return 1;
  }
  /* JPEG has no alpha: flatten onto opaque RGB first. */
  SDL_Surface* rgb = SDL_ConvertSurfaceFormat(in, SDL_PIXELFORMAT_RGB24, 0);
  SDL_FreeSurface(in);
  if (rgb == NULL || IMG_SaveJPG(rgb, argv[2], 90) != 0) {
    fprintf(stderr, "cannot write %s: %s\n", argv[2], IMG_GetError());
    return 1;
  }
  SDL_FreeSurface(rgb);
  IMG_Quit();
  return 0;
}

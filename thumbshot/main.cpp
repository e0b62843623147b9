// thumbshot VIDEO PICTURE: saves one still of a video as a 320 x 240 picture.
#include "thumbshot/grabber.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  return thumbshot::RunThumbshot(argc, argv);
}

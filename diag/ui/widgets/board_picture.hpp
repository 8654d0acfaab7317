#pragma once
// The board test page's picture (bitmap 151): a Helixor PCI board, drawn for this
// program on a white ground. White is its transparent colour: wherever the picture
// is pure white, the page shows through.
#include <QImage>

namespace hx::diag::ui {

// The picture as drawn, white ground included.
QImage DrawBoardPicture();
// The picture with its white pixels made transparent, ready to paint.
QImage BoardPictureWithTransparentWhite();
// Where the page paints it: pixel (20, 7) of its client area.
inline constexpr int kBoardPictureX = 20;
inline constexpr int kBoardPictureY = 7;

}  // namespace hx::diag::ui

#pragma once

// HEIF and HEIC images (the photos of phones and cameras), which Qt's own image readers do not decode, read through
// libheif: the file's primary image, with the rotation, mirroring and crop the file records applied.
//
// The bytes come from outside (a server, the clipboard, a dropped file); anything libheif refuses, and images whose
// bitmap would exceed Qt's image allocation limit, give a null image.

#include <QtCore/QByteArray>
#include <QtGui/QImage>

namespace orvek {

// The primary image of HEIF bytes, scaled down to at most `longestSide` pixels on its longest side when that is
// above 0; a null image when the bytes are not HEIF or do not decode.
QImage decodeHeifImage(const QByteArray& bytes, int longestSide = 0);

}  // namespace orvek

// Content-type detection from a file's first bytes, for files whose name says nothing.
#pragma once

#include <string>
#include <string_view>

namespace http {

// How many leading bytes the detection looks at; more are ignored.
inline constexpr size_t kSniffLen = 512;

// The content type that the first bytes of a file show, by the rules browsers share (signatures
// of markup, documents, images, media, fonts and archives). Text without binary control bytes is
// "text/plain; charset=utf-8", anything else unrecognised "application/octet-stream".
std::string DetectContentType(std::string_view data);

}  // namespace http

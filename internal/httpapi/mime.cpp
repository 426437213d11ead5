/*
 * Finds a content type for a file name by looking its extension up in a constant table.
 * MimeTypeOfName cuts the name down to its extension and passes that to MimeTypeByExtension, which
 * lower-cases it and searches. The lookup reports a miss as an empty view, which the name function
 * turns into application/octet-stream.
 */
#include "internal/httpapi/mime.h"

#include <string>

#include "internal/base/strings.h"

namespace zorvik::httpapi {
namespace {

// Both views refer to string literals, so a returned type stays valid after the call. An ext must
// be written in lower case with its dot, because it is compared with a lower-cased argument.
struct MimeEntry {
  std::string_view ext;
  std::string_view type;
};

// Common types, text ones with their charset. Sorted by extension.
constexpr MimeEntry kTypes[] = {
    {".7z", "application/x-7z-compressed"},
    {".aac", "audio/aac"},
    {".avif", "image/avif"},
    {".avi", "video/x-msvideo"},
    {".bmp", "image/bmp"},
    {".bz2", "application/x-bzip2"},
    {".css", "text/css; charset=utf-8"},
    {".csv", "text/csv; charset=utf-8"},
    {".doc", "application/msword"},
    {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {".eot", "application/vnd.ms-fontobject"},
    {".epub", "application/epub+zip"},
    {".flac", "audio/flac"},
    {".gif", "image/gif"},
    {".gz", "application/gzip"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".ico", "image/vnd.microsoft.icon"},
    {".ics", "text/calendar; charset=utf-8"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".log", "text/plain; charset=utf-8"},
    {".m4a", "audio/mp4"},
    {".md", "text/markdown; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".mkv", "video/x-matroska"},
    {".mov", "video/quicktime"},
    {".mp3", "audio/mpeg"},
    {".mp4", "video/mp4"},
    {".mpeg", "video/mpeg"},
    {".odp", "application/vnd.oasis.opendocument.presentation"},
    {".ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {".odt", "application/vnd.oasis.opendocument.text"},
    {".oga", "audio/ogg"},
    {".ogg", "audio/ogg"},
    {".ogv", "video/ogg"},
    {".otf", "font/otf"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".ppt", "application/vnd.ms-powerpoint"},
    {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {".rar", "application/vnd.rar"},
    {".rtf", "application/rtf"},
    {".sql", "application/sql"},
    {".svg", "image/svg+xml"},
    {".tar", "application/x-tar"},
    {".tgz", "application/gzip"},
    {".tif", "image/tiff"},
    {".tiff", "image/tiff"},
    {".ttf", "font/ttf"},
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
    {".wav", "audio/wav"},
    {".weba", "audio/webm"},
    {".webm", "video/webm"},
    {".webp", "image/webp"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".xls", "application/vnd.ms-excel"},
    {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {".xml", "application/xml"},
    {".xz", "application/x-xz"},
    {".yaml", "application/yaml"},
    {".yml", "application/yaml"},
    {".zip", "application/zip"},
};

}  // namespace

std::string_view MimeTypeByExtension(std::string_view ext) {
  std::string lower = ToLower(ext);
  // A linear scan in which the first match wins, so the result does not depend on the table being
  // sorted.
  for (const MimeEntry& e : kTypes) {
    if (e.ext == lower) return e.type;
  }
  return "";
}

std::string_view MimeTypeOfName(std::string_view name) {
  size_t slash = name.rfind('/');
  // Directories are dropped first, so v1.2/README is judged by README, which has no dot.
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  // The last dot decides: backup.tar.gz is looked up as .gz, and a file named .json counts wholly
  // as an extension. A name ending in a dot yields just ".", which the table lacks.
  size_t dot = name.rfind('.');
  // An empty name, or one ending in a slash, also ends up here.
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string_view t = MimeTypeByExtension(name.substr(dot));
  return t.empty() ? "application/octet-stream" : t;
}

}  // namespace zorvik::httpapi

// zorvik_web_compress DIST_DIR OUT_DIR: writes OUT_DIR/NAME.gz and
// OUT_DIR/NAME.br for every text file NAME below DIST_DIR, each only when it
// is smaller than the file itself. Run at build time between the Vite build
// and the embedding (web/embed.cmake), which stores the copies beside their
// files. The output depends on the input bytes alone: the gzip member carries
// no name and a zero time, so two builds of the same tree write the same bytes.
#include <brotli/encode.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace fs = std::filesystem;

namespace {

// The types that compress: text, JSON and SVG. Images and fonts are
// compressed formats already.
bool Compressible(const fs::path& p) {
  static constexpr std::array<std::string_view, 10> kExtensions = {
      ".html", ".htm", ".css", ".js", ".mjs", ".json", ".map", ".svg", ".txt", ".xml"};
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return std::find(kExtensions.begin(), kExtensions.end(), ext) != kExtensions.end();
}

// One gzip member at the highest level. zlib's own gzip header holds no
// name, no comment and a zero modification time.
std::optional<std::string> Gzip(std::string_view in) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::nullopt;
  }
  std::string out(deflateBound(&z, in.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

std::optional<std::string> Brotli(std::string_view in) {
  size_t size = BrotliEncoderMaxCompressedSize(in.size());
  if (size == 0) return std::nullopt;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, in.size(),
                             reinterpret_cast<const uint8_t*>(in.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

bool WriteFile(const fs::path& p, const std::string& data) {
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
  f.close();
  return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: zorvik_web_compress DIST_DIR OUT_DIR\n");
    return 2;
  }
  const fs::path dist = argv[1], out = argv[2];
  std::error_code ec;
  fs::remove_all(out, ec);
  fs::create_directories(out, ec);
  if (!fs::is_directory(dist)) return 0;  // no app built: nothing to compress
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file() || !Compressible(entry.path())) continue;
    std::ifstream f(entry.path(), std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (!f.good() && !f.eof()) {
      std::fprintf(stderr, "zorvik_web_compress: cannot read %s\n", entry.path().c_str());
      return 1;
    }
    const fs::path rel = fs::relative(entry.path(), dist);
    const std::pair<std::string_view, std::optional<std::string>> copies[] = {
        {".gz", Gzip(data)}, {".br", Brotli(data)}};
    for (const auto& [suffix, copy] : copies) {
      if (!copy) {
        std::fprintf(stderr, "zorvik_web_compress: cannot compress %s\n", entry.path().c_str());
        return 1;
      }
      if (copy->size() >= data.size()) continue;
      fs::path target = out / rel;
      target += suffix;
      if (!WriteFile(target, *copy)) {
        std::fprintf(stderr, "zorvik_web_compress: cannot write %s\n", target.c_str());
        return 1;
      }
    }
  }
  return 0;
}

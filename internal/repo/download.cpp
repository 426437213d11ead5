// Verified downloads of one version's files, their checksums and the free-space
// check (Syncer::fetchVersion, download, fetchSum, checkSpace); declared in
// syncer.h.
#include "internal/repo/syncer.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>

#include "internal/base/strings.h"
#include "internal/repo/fs.h"

namespace zorvik::repo {
namespace {

constexpr size_t k4MiB = 4 << 20;

// A running digest that owns its OpenSSL context; copying is disabled because two owners would
// free the same context. Hex finishes the digest, so it is called once, after the last Update.
class Hasher {
 public:
  explicit Hasher(const EVP_MD* md) : ctx_(EVP_MD_CTX_new()) {
    EVP_DigestInit_ex(ctx_, md, nullptr);
  }
  ~Hasher() { EVP_MD_CTX_free(ctx_); }
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;
  void Update(std::string_view b) { EVP_DigestUpdate(ctx_, b.data(), b.size()); }
  std::string Hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_, md, &n);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < n; ++i) {
      // High four bits first, then the low four: byte 0xAB gives "ab".
      out.push_back(kHex[md[i] >> 4]);
      out.push_back(kHex[md[i] & 15]);
    }
    return out;
  }

 private:
  EVP_MD_CTX* ctx_;
};

// The last "/"-separated segment, trailing "/" ignored; the URL is not parsed.
std::string BaseName(std::string_view url) {
  while (url.ends_with("/")) url.remove_suffix(1);
  size_t slash = url.rfind('/');
  return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

// The name field of a checksum line ("HASH  NAME", "HASH *NAME",
// "ALGO (NAME) = HASH"), or "".
std::string NameField(std::string_view line) {
  line = TrimSpace(line);
  // In "SHA256 (a.tgz) = 12" the opening is found at 6 and the closing at 13, so the name starts
  // at 8 and is 13 - 6 - 2 = 5 characters long.
  if (size_t open = line.find(" ("); open != std::string_view::npos) {
    size_t close = line.find(") = ", open);
    if (close != std::string_view::npos)
      return std::string(line.substr(open + 2, close - open - 2));
  }
  // Otherwise the first blank ends the hash and all that follows is the name, inner spaces
  // included. A line with a hash alone has no name.
  size_t sp = line.find_first_of(" \t");
  if (sp == std::string_view::npos) return "";
  std::string_view rest = TrimSpace(line.substr(sp));
  if (rest.starts_with("*")) rest.remove_prefix(1);
  return std::string(rest);
}

}  // namespace

Result<void> Syncer::checkSpace(const std::string& dir, int64_t needed) {
  std::optional<int64_t> free_bytes;
  if (FreeSpace) {
    free_bytes = FreeSpace(dir);
  } else {
    struct statvfs st;
    if (statvfs(dir.c_str(), &st) == 0)
      free_bytes = static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_bsize);
  }
  // When the free space cannot be learned the check passes, and a full disk shows up as a write
  // error in download instead.
  if (!free_bytes) return Ok();
  // The headroom must remain after the file is written. If MinFree were 1024 MiB, a 300 MiB file
  // would need 1324 MiB free; exactly that much is enough.
  if (*free_bytes - needed < MinFree)
    return Fail(Errorf("not enough disk space: need {} MiB plus {} MiB headroom, {} MiB free",
                       needed / 1048576, MinFree / 1048576, *free_bytes / 1048576));
  return Ok();
}

// Looks for the hash in three passes, from strict to loose: a line naming exactly this file, a
// line containing the name, then the only hash in the whole body. The result is in lower case.
Result<std::string> Syncer::fetchSum(Context& ctx, const std::string& url,
                                     const std::string& name) {
  std::string body = TRY(getBody(ctx, url, k4MiB));
  const std::vector<std::string> lines = Split(body, "\n");
  // A line whose name field is exactly the file comes first, so that a
  // longer name containing it (a signature file) listed earlier is not taken.
  for (const std::string& line : lines) {
    auto h = FindHash(line);
    if (h && NameField(line) == name) return ToLower(*h);
  }
  for (const std::string& line : lines) {
    if (line.find(name) == std::string::npos) continue;
    if (auto h = FindHash(line)) return ToLower(*h);
  }
  std::vector<std::string> hashes;
  for (const std::string& line : lines)
    if (auto h = FindHash(line)) hashes.push_back(*h);
  // Covers a checksum file that gives a hash without a name. With two or more hashes there is no
  // telling which one belongs to the file, so that fails.
  if (hashes.size() == 1) return ToLower(hashes[0]);
  return Fail(Errorf("no checksum for {} in {}", name, url));
}

// Streams the body into a temporary file in the target's directory and hashes it on the way, so
// the file is not read again. The target is replaced only after the length and the checksum have
// passed. An empty `expected` skips the comparison, but the SHA-256 is still returned.
Result<Syncer::Downloaded> Syncer::download(Context& ctx, const std::string& url,
                                            const std::string& fallback, const std::string& version,
                                            const std::string& target,
                                            const std::string& expected) {
  const std::string dir = target.substr(0, target.rfind('/'));
  Hasher sha256(EVP_sha256());
  std::optional<Hasher> sha512;
  // A SHA-512 in hex is 512 / 4 = 128 characters. Any other length is compared with the SHA-256,
  // so a string that is not 64 characters long ends as a mismatch.
  if (expected.size() == 128) sha512.emplace(EVP_sha512());
  TempFile tmp;
  int64_t declared = -1;
  int64_t written = 0;
  std::optional<Error> write_error;

  BodyHandler h;
  h.start = [&](const Response& r) -> Result<void> {
    declared = r.content_length;
    // A length of -1 (not declared) or 0 skips the space check, and the comparison of lengths
    // after the transfer too.
    if (declared > 0) TRY(checkSpace(dir, declared));
    // Created only once an answer is accepted, so an open tmp later means that a body was begun.
    tmp = TRY(TempFile::Create(dir, ".part-"));
    return Ok();
  };
  h.write = [&](std::string_view chunk) -> Result<void> {
    if (auto w = tmp.Write(chunk); !w) {
      // Kept apart from the request's error, so that the failed write is what gets reported, with
      // its errno for space_error.
      write_error = w.error();
      return Fail(w.error());
    }
    sha256.Update(chunk);
    if (sha512) sha512->Update(chunk);
    written += static_cast<int64_t>(chunk.size());
    return Ok();
  };
  auto space_error = [&](const Error& e) -> Error {
    const int err = e.Errno();
    if (err == ENOSPC || err == EDQUOT)
      return Wrapf(e, "out of disk space or quota while writing {}", target);
    return e;
  };

  std::string used = url;
  auto resp = get(ctx, url, h);
  // The fallback is tried only for a file that upstream does not have, and only while nothing was
  // opened. The digests and the byte count are then still at their start and can serve the second
  // request.
  if (!resp && resp.error().Is(errUpstreamNotFound) && !fallback.empty() && !tmp.open()) {
    used = expand(fallback, version);
    resp = get(ctx, used, h);
  }
  if (!resp) {
    if (write_error) return Fail(space_error(*write_error));
    return Fail(resp.error());
  }
  // A full disk or quota may be reported only at close, so this error goes through space_error as
  // well.
  if (auto c = tmp.Close(); !c) return Fail(space_error(c.error()));
  if (declared > 0 && written != declared)
    return Fail(Errorf("short download: {} of {} bytes", written, declared));
  const std::string sum256 = sha256.Hex();
  if (!expected.empty()) {
    const std::string got = sha512 ? sha512->Hex() : sum256;
    if (!EqualFold(expected, got))
      return Fail(Errorf("checksum mismatch: upstream says {}, got {}", expected, got));
  }
  // Last step on purpose: each failure above returns before the target is touched.
  TRY(tmp.CommitTo(target, 0644));
  {
    std::lock_guard<std::mutex> lock(mu_);
    report_.downloaded += written;
  }
  return Downloaded{written, sum256, used};
}

// Fetches the files of one version in manifest order into Dest/name/version and records each for
// the index. A failed download removes the whole version directory, including files already
// fetched.
Result<IndexVersion> Syncer::fetchVersion(Context& ctx, const std::string& version,
                                          const std::string& published, const Component& c) {
  // The version becomes a directory name and part of URLs, so it is checked before any path is
  // built from it.
  if (!MatchVersion(version)) return Fail(Errorf("refusing odd version string {}", Quote(version)));
  const std::string vdir = Dest + "/" + c.name + "/" + version;
  TRY(MkdirAll(vdir, 0755));
  IndexVersion rec;
  rec.fetched = now();
  for (const File& f : c.files) {
    const std::string url = expand(f.url, version);
    // The base name is what upstream's checksum file lists; the stored name may differ when the
    // manifest sets one.
    const std::string base = BaseName(url);
    const std::string name = f.name.empty() ? base : expand(f.name, version);
    if (!MatchFileName(name)) return Fail(Errorf("refusing odd file name {}", Quote(name)));
    std::string expected;
    std::string verified;
    if (f.verify == "sums") {
      auto sum = fetchSum(ctx, expand(f.sums, version), base);
      if (!sum) return Fail(Wrapf(sum.error(), "{}: checksum", name));
      expected = *sum;
      verified = expected.size() == 128 ? "upstream-sha512" : "upstream-sha256";
    } else if (f.verify == "sha256") {
      if (published.empty()) return Fail(Errorf("{}: no checksum published by discovery", name));
      expected = published;
      verified = kPHPDomain;
    } else if (f.verify == "tofu") {
      // Nothing to compare with: `expected` stays empty, and the index records the SHA-256 of what
      // arrived.
      verified = "tofu";
    } else {
      return Fail(Errorf("{}: unknown verify {}", name, Quote(f.verify)));
    }
    auto got = download(ctx, url, f.fallback, version, vdir + "/" + name, expected);
    if (!got) {
      // The error_code form does not throw on a failed removal, so the download's own error is
      // still the one returned.
      std::error_code ec;
      std::filesystem::remove_all(vdir, ec);
      return Fail(Wrapf(got.error(), "{}", name));
    }
    // The list stays unset for a component without files.
    if (!rec.files) rec.files.emplace();
    rec.files->push_back(IndexFile{name, c.name + "/" + version + "/" + name, got->bytes,
                                   got->sha256, got->url, verified});
  }
  return rec;
}

}  // namespace zorvik::repo

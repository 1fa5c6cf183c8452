// Compiles files into the executable: writes a C++ source that defines one
// byte array per file, in the namespace `veltra::assets` declared by
// assets/embedded_assets.h.
//
//   veltra-embed-assets <output.cpp> (zlib|raw <name> <file>)...
//
// "raw" stores the file as it is, with its length as <name>Size. "zlib"
// stores the file compressed as one zlib stream, with the stream's length as
// <name>CompressedSize and the file's own length as <name>Size.

#include <zlib.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> readBytes(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) throw std::runtime_error("Failed to open: " + path);
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[65536];
  std::size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0)
    bytes.insert(bytes.end(), buffer, buffer + count);
  const bool failed = std::ferror(file);
  std::fclose(file);
  if (failed) throw std::runtime_error("Failed to read: " + path);
  if (bytes.empty()) throw std::runtime_error("Nothing to embed in: " + path);
  if (bytes.size() > INT_MAX) throw std::runtime_error("Too large to embed: " + path);
  return bytes;
}

std::vector<std::uint8_t> compressStream(const std::vector<std::uint8_t>& bytes) {
  uLongf length = compressBound(static_cast<uLong>(bytes.size()));
  std::vector<std::uint8_t> stream(length);
  if (compress2(stream.data(), &length, bytes.data(), static_cast<uLong>(bytes.size()),
                Z_BEST_COMPRESSION) != Z_OK)
    throw std::runtime_error("Compression failed");
  stream.resize(length);
  return stream;
}

std::string byteArray(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  std::string text = "extern const unsigned char " + name + "[] = {";
  char item[16];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(item, sizeof item, "%s0x%02x,", i % 16 == 0 ? "\n  " : "", bytes[i]);
    text += item;
  }
  return text + "\n};\n";
}

std::string sizeConstant(const std::string& name, std::size_t value) {
  return "extern const std::size_t " + name + " = " + std::to_string(value) + ";\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || (argc - 2) % 3 != 0) {
    std::fprintf(stderr, "usage: %s <output.cpp> (zlib|raw <name> <file>)...\n", argv[0]);
    return 2;
  }
  try {
    std::string source =
        "// Generated at build time by veltra-embed-assets. Do not edit.\n"
        "#include \"assets/embedded_assets.h\"\n\nnamespace veltra::assets {\n";
    for (int i = 2; i < argc; i += 3) {
      const std::string kind = argv[i];
      const std::string name = argv[i + 1];
      const std::string path = argv[i + 2];
      const std::vector<std::uint8_t> bytes = readBytes(path);
      source += "\n// " + path + "\n";
      if (kind == "raw") {
        source += byteArray(name, bytes) + sizeConstant(name + "Size", bytes.size());
      } else if (kind == "zlib") {
        const std::vector<std::uint8_t> stream = compressStream(bytes);
        source += byteArray(name, stream) + sizeConstant(name + "CompressedSize", stream.size()) +
                  sizeConstant(name + "Size", bytes.size());
      } else {
        throw std::runtime_error("Unknown kind of embedding: " + kind);
      }
    }
    source += "\n}  // namespace veltra::assets\n";

    const std::string output = argv[1];
    std::FILE* file = std::fopen(output.c_str(), "wb");
    if (!file) throw std::runtime_error("Failed to open for writing: " + output);
    const bool written = std::fwrite(source.data(), 1, source.size(), file) == source.size();
    if (std::fclose(file) != 0 || !written) throw std::runtime_error("Failed to write: " + output);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "veltra-embed-assets: %s\n", failure.what());
    return 1;
  }
  return 0;
}

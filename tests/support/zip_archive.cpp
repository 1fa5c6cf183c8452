/*
 * Builds zip files by running external programs and checking their exit status. The three public
 * functions differ in how they assemble an argument list, but all end in run(), which supplies the
 * environment and turns a failure into an exception. Crafted entries take a longer path: they are
 * serialised to JSON beside the archive, and an embedded Python script reads that, builds a valid
 * zip in memory, patches its headers and writes the result.
 */
#include "tests/support/zip_archive.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace veltra {

namespace {

// Passed to every tool, so results do not hang on the caller's locale; the UTF-8 setting matters
// for names outside ASCII.
const std::map<std::string, std::string> kToolEnvironment = {
    {"PATH", "/usr/bin:/bin"},
    {"LC_ALL", "C.UTF-8"},
};

// Any nonzero status throws, with the command line and both output streams in the message. For
// crafted archives that command line includes the whole Python script.
void run(const std::vector<std::string>& argv) {
  const ProcessResult result = runProcess(argv, kToolEnvironment);
  if (result.status != 0) {
    std::string command;
    for (const auto& arg : argv) command += arg + ' ';
    throw std::runtime_error(command + "failed (" + std::to_string(result.status) +
                             "): " + result.out + result.err);
  }
}

// Turns each byte into two lowercase digits, high half first, the form that bytes.fromhex reads
// back in the script. JSON strings must be valid UTF-8, which arbitrary entry data need not be.
std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  // The unsigned type keeps the shift in range: 0xAB gives indexes 10 and 11, hence "ab", while a
  // negative char would index before the table.
  for (const unsigned char c : bytes) {
    text += digits[c >> 4];
    text += digits[c & 15];
  }
  return text;
}

// Writes the entries, then damages them as asked, patching the local header
// (method at +8, CRC at +14, uncompressed size at +22) and the central header
// (method at +10, CRC at +16, sizes at +20 and +24) by hand. A zip64 central
// record is rebuilt with its new extra field, and the end record after it.
const char kCraftScript[] = R"PY(
import io, json, struct, sys, warnings, zipfile
warnings.simplefilter("ignore")
with open(sys.argv[2]) as description:
    entries = json.load(description)
buffer = io.BytesIO()
infos = []
with zipfile.ZipFile(buffer, "w") as archive:
    for e in entries:
        info = zipfile.ZipInfo(e["name"], date_time=(2024, 1, 1, 0, 0, 0))
        info.create_system = e["host"]
        info.external_attr = e["attributes"]
        info.compress_type = zipfile.ZIP_DEFLATED if e["deflated"] else zipfile.ZIP_STORED
        archive.writestr(info, bytes.fromhex(e["data"]))
        infos.append(info)
data = bytearray(buffer.getvalue())
for e, info in zip(entries, infos):
    local = info.header_offset
    name_length, extra_length = struct.unpack_from("<HH", data, local + 26)
    start = local + 30 + name_length + extra_length
    if e["corruptAt"] >= 0:
        data[start + e["corruptAt"]] ^= 0xFF
    if e["declaredSize"] >= 0:
        struct.pack_into("<I", data, local + 22, e["declaredSize"])
        position = data.find(b"PK\x01\x02")
        while position >= 0:
            length = struct.unpack_from("<H", data, position + 28)[0]
            if data[position + 46:position + 46 + length] == info.filename.encode("utf-8"):
                struct.pack_into("<I", data, position + 24, e["declaredSize"])
            position = data.find(b"PK\x01\x02", position + 4)
def central_records(data):
    end = data.rfind(b"PK\x05\x06")
    count, size, offset = struct.unpack_from("<HII", data, end + 10)
    position = offset
    for _ in range(count):
        name_length, extra_length, comment_length = struct.unpack_from("<HHH", data, position + 28)
        length = 46 + name_length + extra_length + comment_length
        yield position, length
        position += length
def patch_local_and_central(info, local_offset, central_offset, fmt, value):
    struct.pack_into(fmt, data, info.header_offset + local_offset, value)
    for position, length in central_records(data):
        name_length = struct.unpack_from("<H", data, position + 28)[0]
        if data[position + 46:position + 46 + name_length] == info.filename.encode("utf-8"):
            struct.pack_into(fmt, data, position + central_offset, value)
for e, info in zip(entries, infos):
    if e["declaredCrc"] >= 0:
        patch_local_and_central(info, 14, 16, "<I", e["declaredCrc"])
    if e["method"] >= 0:
        patch_local_and_central(info, 8, 10, "<H", e["method"])
zip64 = {info.filename: e["zip64Size"] for e, info in zip(entries, infos) if e["zip64Size"] >= 0}
if zip64:
    end = data.rfind(b"PK\x05\x06")
    offset = struct.unpack_from("<I", data, end + 16)[0]
    central = bytearray()
    for position, length in central_records(data):
        record = bytearray(data[position:position + length])
        name_length, extra_length = struct.unpack_from("<HH", record, 28)
        name = bytes(record[46:46 + name_length]).decode("utf-8")
        if name in zip64:
            compressed = struct.unpack_from("<I", record, 20)[0]
            struct.pack_into("<HH", record, 4, 45, 45)
            struct.pack_into("<II", record, 20, 0xFFFFFFFF, 0xFFFFFFFF)
            field = struct.pack("<HHQQ", 1, 16, zip64[name], compressed)
            at = 46 + name_length + extra_length
            record[at:at] = field
            struct.pack_into("<H", record, 30, extra_length + len(field))
        central += record
    tail = bytearray(data[end:])
    struct.pack_into("<I", tail, 12, len(central))
    data = data[:offset] + central + tail
with open(sys.argv[1], "wb") as out:
    out.write(data)
)PY";

}  // namespace

// In the shell, "sh" becomes $0 and `directory` $1; after the shift, "$@" starts at /usr/bin/zip.
// The && chain makes a failed cd end with a nonzero status, so run() throws. A relative `archive`
// is resolved inside `directory`, since zip starts after the change.
void zipWithInfoZip(const std::string& archive, const std::string& directory,
                    const std::vector<std::string>& names,
                    const std::vector<std::string>& options) {
  // zip has no option to change directory; the shell only changes into it
  // and passes every argument through untouched.
  std::vector<std::string> argv = {"/bin/sh", "-c",      "cd \"$1\" && shift && exec \"$@\"",
                                   "sh",      directory, "/usr/bin/zip",
                                   "-q",      "-r"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(archive);
  argv.insert(argv.end(), names.begin(), names.end());
  run(argv);
}

void zipWithBsdtar(const std::string& archive, const std::string& directory,
                   const std::vector<std::string>& names) {
  // `archive` must directly follow -cf, because f takes the next word as its file name, and -C
  // must precede the names it applies to.
  std::vector<std::string> argv = {"/usr/bin/bsdtar", "--format", "zip",    "-cf",
                                   archive,           "-C",       directory};
  argv.insert(argv.end(), names.begin(), names.end());
  run(argv);
}

// The script flips the `corruptAt` byte first, counting from the start of the entry's stored data.
// The CRC was computed before that, so it no longer matches unless `declaredCrc` replaces it.
// Central records are found by name, so entries sharing a name have all their central records
// patched. Zip64 comes last: it adds a 20-byte field (two 2-byte and two 8-byte numbers) to the
// central record only, then updates the directory size in the end record.
void writeCraftedZip(const std::string& archive, const std::vector<CraftedEntry>& entries) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& entry : entries) {
    // These keys must match those the script looks up. For the last five, a negative number means
    // leave alone and 0 is a real value: a `declaredSize` of 0 declares an empty entry. Values too
    // large for their header field make the script fail, and run() throws.
    list.push_back({{"name", entry.name},
                    {"data", hex(entry.data)},
                    {"host", entry.host},
                    {"attributes", entry.attributes},
                    {"deflated", entry.deflated},
                    {"corruptAt", entry.corruptAt},
                    {"declaredSize", entry.declaredSize},
                    {"declaredCrc", entry.declaredCrc},
                    {"method", entry.method},
                    {"zip64Size", entry.zip64Size}});
  }
  // The description goes through a file: entry data may exceed what one
  // command-line argument can hold.
  const std::string description = archive + ".json";
  // Overwrites any file already at this path, which is deleted afterwards. dump() throws if a name
  // is not valid UTF-8, before anything is written.
  writeFile(description, list.dump());
  try {
    run({"/usr/bin/python3", "-c", kCraftScript, archive, description});
  } catch (...) {
    // Removes the description on failure too, then passes on the original exception.
    std::remove(description.c_str());
    throw;
  }
  std::remove(description.c_str());
}

}  // namespace veltra

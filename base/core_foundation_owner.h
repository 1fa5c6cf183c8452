#pragma once

// Mac only: the Core Foundation objects that the Mac's system calls hand
// back (the code signature's, the proxy settings'), owned, and their text
// read as UTF-8. Nothing on Linux includes it.

#include <CoreFoundation/CoreFoundation.h>

#include <string>

namespace veltra {

// Owns one Core Foundation object, the result of a Create or Copy call, and
// releases it with CFRelease when it goes, on every path out.
template <class Ref>
class CFOwner {
 public:
  CFOwner() = default;
  explicit CFOwner(Ref ref) noexcept : ref_(ref) {}
  CFOwner(const CFOwner&) = delete;
  CFOwner& operator=(const CFOwner&) = delete;
  ~CFOwner() { reset(); }

  Ref get() const noexcept { return ref_; }
  // Releases what it holds and takes `ref` instead.
  void reset(Ref ref = nullptr) noexcept {
    if (ref_ != nullptr) CFRelease(ref_);
    ref_ = ref;
  }
  // Where a call that hands back a new object puts it. Only for an owner
  // that holds nothing yet, so nothing is lost.
  Ref* out() noexcept { return &ref_; }

 private:
  Ref ref_ = nullptr;
};

// The text of `text` in UTF-8; empty for no string or one that does not
// convert.
inline std::string utf8(CFStringRef text) {
  if (text == nullptr) return std::string();
  const CFIndex size =
      CFStringGetMaximumSizeForEncoding(CFStringGetLength(text), kCFStringEncodingUTF8) + 1;
  std::string buffer(static_cast<std::string::size_type>(size), '\0');
  if (!CFStringGetCString(text, &buffer[0], size, kCFStringEncodingUTF8)) return std::string();
  buffer.resize(buffer.find('\0'));
  return buffer;
}

}  // namespace veltra

// Counted strings: one length byte, then at most Capacity bytes of 8-bit text,
// no terminator and no character-set conversion. The capacity is part of the
// type, so every limit is enforced by Assign and Append alone.
//
// A string also remembers whether it is intact: once characters had to be
// dropped (or a name could not be expanded) it no longer names what its
// source named, and the file layer refuses to open or create it.
#ifndef OMBALIB_HOSTAPI_COUNTED_STRING_H_
#define OMBALIB_HOSTAPI_COUNTED_STRING_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace omba {

inline constexpr int kHostStringCapacity = 255;
inline constexpr int kNameCapacity = 79;

template <int Capacity>
class CountedString {
  static_assert(Capacity >= 0 && Capacity <= 255);

 public:
  static constexpr int kCapacity = Capacity;

  CountedString() = default;
  explicit CountedString(std::string_view text) { Assign(text); }

  // Assign with a limit: keeps the first min(length, limit) characters.
  void Assign(std::string_view text, int limit = Capacity) {
    const int keep = std::min<int>(static_cast<int>(text.size()), Limit(limit));
    std::memcpy(text_, text.data(), static_cast<size_t>(keep));
    length_ = static_cast<uint8_t>(keep);
    intact_ = keep == static_cast<int>(text.size());
  }
  template <int N>
  void Assign(const CountedString<N>& other, int limit = Capacity) {
    Assign(other.view(), limit);
    intact_ = intact_ && other.intact();
  }

  // Append with a limit: appends what fits below the limit; a string already
  // at or over the limit is left unchanged.
  void Append(std::string_view text, int limit = Capacity) {
    const int room = std::max(0, Limit(limit) - size());
    const int keep = std::min<int>(static_cast<int>(text.size()), room);
    std::memcpy(text_ + length_, text.data(), static_cast<size_t>(keep));
    length_ = static_cast<uint8_t>(length_ + keep);
    if (keep != static_cast<int>(text.size())) intact_ = false;
  }
  template <int N>
  void Append(const CountedString<N>& other, int limit = Capacity) {
    Append(other.view(), limit);
  }

  int size() const { return length_; }
  bool empty() const { return length_ == 0; }
  std::string_view view() const { return {reinterpret_cast<const char*>(text_), length_}; }
  std::string str() const { return std::string(view()); }

  bool intact() const { return intact_; }
  void MarkCut() { intact_ = false; }

  template <int N>
  bool operator==(const CountedString<N>& other) const {
    return view() == other.view();
  }

 private:
  static int Limit(int limit) { return std::clamp(limit, 0, Capacity); }

  uint8_t length_ = 0;
  unsigned char text_[Capacity > 0 ? Capacity : 1] = {};
  bool intact_ = true;
};

using HostString = CountedString<kHostStringCapacity>;
using Name = CountedString<kNameCapacity>;

// A host's NUL-terminated string, cut after 255 characters.
HostString MakeCountedString(const char* text);

// Gives `name` the extension `ext` (".OMB", ".hdr", ... or empty). The
// extension is the first dot among the last four of the first 79 characters,
// and what follows it. With replace false a name that has an extension is
// left exactly as it is; otherwise it becomes base + ext, cut to 79.
template <int N>
void ApplyExtension(CountedString<N>& name, std::string_view ext, bool replace);

// Strips the spaces and double quotes at both ends.
HostString TrimBlanksAndQuotes(const HostString& source);

namespace detail {
// Returns false when the name is left as it is; otherwise fills `result`
// (cut to 79) and `cut` (characters of the name or extension were lost).
bool ExtendName(std::string_view name, std::string_view ext, bool replace, std::string* result,
                bool* cut);
}  // namespace detail

template <int N>
void ApplyExtension(CountedString<N>& name, std::string_view ext, bool replace) {
  std::string result;
  bool cut = false;
  if (!detail::ExtendName(name.view(), ext, replace, &result, &cut)) return;
  const bool was_intact = name.intact();
  name.Assign(result, kNameCapacity);
  if (cut || !was_intact) name.MarkCut();
}

}  // namespace omba

#endif  // OMBALIB_HOSTAPI_COUNTED_STRING_H_

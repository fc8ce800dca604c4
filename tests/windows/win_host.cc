// The Windows test host: a 32-bit program that uses Ombalib.dll as the GIS
// host does. It loads the DLL by name, resolves the exports by name and by
// ordinal, calls trim through its register convention, and runs the probes
// and extractions of cases.h with Windows names (backslashes, relative names
// expanded against the current folder, names left to the default ".OMB").
//
// Run in the work folder that make_cases filled. Writes the extractions into
// wine_out\ (compared byte for byte with the Linux build's linux_out/) and the
// files of the sharing checks into wine_share\. Prints every failed check and
// exits 1 when any failed.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "ombalib/ombalib.h"
#include "windows/cases.h"

namespace {

using omba::wincases::Extraction;
using omba::wincases::RasterSpec;

int g_checks = 0;
int g_failures = 0;

void Expect(bool ok, const std::string& what) {
  ++g_checks;
  if (ok) return;
  ++g_failures;
  std::printf("FAILED: %s\n", what.c_str());
}

// --- The module and its exports --------------------------------------------

using VersionFn = int32_t(__cdecl*)();
using GetImageFn = int32_t(__cdecl*)(const char*, const char*, MapBounds*, int32_t, int32_t);
using QueryFn = int32_t(__cdecl*)(const char*, int32_t*, int32_t*, int32_t*, MapBounds*);
using IsValidFn = int32_t(__cdecl*)(const char*);

template <typename Fn>
Fn As(FARPROC proc) {
  static_assert(sizeof(Fn) == sizeof(FARPROC));
  Fn fn;
  std::memcpy(&fn, &proc, sizeof fn);
  return fn;
}

struct Ombalib {
  FARPROC version = nullptr;
  FARPROC get_image = nullptr;
  FARPROC query = nullptr;
  FARPROC is_valid = nullptr;
  FARPROC trim = nullptr;

  int32_t GetImage(const char* s, const char* d, MapBounds* b, int32_t c, int32_t r) const {
    return As<GetImageFn>(get_image)(s, d, b, c, r);
  }
  int32_t QueryImageInfo(const char* n, int32_t* f, int32_t* c, int32_t* r, MapBounds* b) const {
    return As<QueryFn>(query)(n, f, c, r, b);
  }
  int32_t IsValidFile(const char* name) const { return As<IsValidFn>(is_valid)(name); }
};

struct ExportSlot {
  const char* name;
  WORD ordinal;
  FARPROC Ombalib::*slot;
};

constexpr ExportSlot kExports[] = {
    {"getOmbaVersion", 1, &Ombalib::version},
    {"GetImage", 2, &Ombalib::get_image},
    {"QueryImageInfo", 3, &Ombalib::query},
    {"IsValidFile", 4, &Ombalib::is_valid},
    {"trim", 128, &Ombalib::trim},
};

FARPROC ByOrdinal(HMODULE module, WORD ordinal) {
  return ::GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
}

// Every export by name and by ordinal at one address; the empty ordinals and
// decorated or miscased names resolve to nothing.
Ombalib ResolveExports(HMODULE module) {
  Ombalib lib;
  for (const ExportSlot& e : kExports) {
    const FARPROC by_name = ::GetProcAddress(module, e.name);
    const FARPROC by_ordinal = ByOrdinal(module, e.ordinal);
    Expect(by_name != nullptr, std::string(e.name) + " resolves by name");
    Expect(by_name == by_ordinal, std::string(e.name) + " is ordinal " + std::to_string(e.ordinal));
    lib.*e.slot = by_name;
  }
  for (WORD ordinal = 5; ordinal <= 127; ++ordinal) {
    Expect(ByOrdinal(module, ordinal) == nullptr,
           "ordinal " + std::to_string(ordinal) + " is empty");
  }
  Expect(ByOrdinal(module, 129) == nullptr, "no ordinal after 128");
  for (const char* name : {"Trim", "_trim", "_GetImage", "GetImage@20", "getombaversion"}) {
    Expect(::GetProcAddress(module, name) == nullptr, std::string(name) + " is not exported");
  }
  return lib;
}

// --- Calling conventions -----------------------------------------------------

// Calls a cdecl function with one 32-bit argument on the stack and answers
// how many bytes the callee removed from it: 0 under cdecl.
int32_t CalleePops(FARPROC fn, uint32_t argument, int32_t* result) {
  int32_t eax;
  int32_t popped;
  __asm__ volatile(
      "movl %%esp, %%esi\n\t"
      "pushl %%edx\n\t"
      "movl %%esp, %%edi\n\t"
      "call *%%ecx\n\t"
      "subl %%esp, %%edi\n\t"
      "negl %%edi\n\t"
      "movl %%esi, %%esp\n\t"
      : "=a"(eax), "=&D"(popped), "+c"(fn), "+d"(argument)
      :
      : "esi", "memory", "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7");
  *result = eax;
  return popped;
}

// Calls trim with the source in EAX and the result buffer in EDX. A decoy
// pair of arguments lies on the stack, where a stack-reading trim would find
// them. Answers how many bytes trim removed from the stack: 0 for a plain ret.
int32_t CallTrim(FARPROC fn, const OmbaCountedString* source, OmbaCountedString* result,
                 OmbaCountedString* decoy) {
  int32_t popped;
  __asm__ volatile(
      "movl %%esp, %%esi\n\t"
      "pushl %%ebx\n\t"
      "pushl %%ebx\n\t"
      "movl %%esp, %%edi\n\t"
      "call *%%ecx\n\t"
      "subl %%esp, %%edi\n\t"
      "negl %%edi\n\t"
      "movl %%esi, %%esp\n\t"
      : "+a"(source), "+d"(result), "+c"(fn), "=&D"(popped)
      : "b"(decoy)
      : "esi", "memory", "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7");
  return popped;
}

OmbaCountedString Counted(std::string_view text) {
  OmbaCountedString s{};
  s.length = static_cast<unsigned char>(text.size());
  std::memcpy(s.text, text.data(), text.size());
  return s;
}

std::string_view View(const OmbaCountedString& s) {
  return {reinterpret_cast<const char*>(s.text), s.length};
}

void CheckConventions(const Ombalib& lib) {
  int32_t version = 0;
  Expect(CalleePops(lib.version, 0, &version) == 0,
         "getOmbaVersion leaves the stack to the caller");
  Expect(version == 13, "getOmbaVersion is 13, not " + std::to_string(version));
  int32_t valid = 0;
  const char* name = "cases\\r8";
  Expect(CalleePops(lib.is_valid, reinterpret_cast<uintptr_t>(name), &valid) == 0,
         "IsValidFile leaves the stack to the caller");
  Expect(valid == -1, "IsValidFile through cdecl finds cases\\r8");

  struct TrimCase {
    std::string_view in, out;
  };
  const std::string long_text = "\"" + std::string(253, 'x') + "\"";
  const TrimCase cases[] = {
      {"  \"abc\" ", "abc"}, {"", ""},
      {"   ", ""},           {"\"", ""},
      {"\"a b\"", "a b"},    {"a\"b", "a\"b"},
      {" \" x\"\" ", "x"},   {long_text, std::string_view(long_text).substr(1, 253)},
  };
  for (const TrimCase& c : cases) {
    const OmbaCountedString source = Counted(c.in);
    OmbaCountedString result;
    std::memset(&result, 0xCC, sizeof result);
    OmbaCountedString decoy = Counted("  \"decoy\"  ");
    const int32_t popped = CallTrim(lib.trim, &source, &result, &decoy);
    const std::string label = "trim(\"" + std::string(c.in.substr(0, 20)) + "\")";
    Expect(popped == 0, label + " returns with a plain ret");
    Expect(View(result) == c.out, label + " gives \"" + std::string(View(result)) + "\"");
    Expect(View(decoy) == "  \"decoy\"  ", label + " reads nothing from the stack");
  }
}

// --- Probes ------------------------------------------------------------------

std::string CurrentFolder() {
  char buffer[MAX_PATH];
  const DWORD n = ::GetCurrentDirectoryA(MAX_PATH, buffer);
  return n > 0 && n < MAX_PATH ? std::string(buffer, n) : std::string();
}

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void CheckProbes(const Ombalib& lib) {
  const std::string absolute = CurrentFolder() + "\\cases\\r16i.OMB";
  const char* usable[] = {"cases\\r8", "cases\\r8.OMB", absolute.c_str(), "cases/tiny.OMB",
                          ".\\cases\\..\\cases\\r16n"};
  for (const char* name : usable) {
    Expect(lib.IsValidFile(name) == -1, std::string("IsValidFile(") + name + ") is -1");
  }
  const char* unusable[] = {"cases\\r8.dat",  "cases\\short.OMB", "cases\\bits4.OMB",
                            "cases\\dir.OMB", "cases\\missing",   "cases"};
  for (const char* name : unusable) {
    Expect(lib.IsValidFile(name) == 0, std::string("IsValidFile(") + name + ") is 0");
    int32_t first = 7, columns = 7, rows = 7;
    MapBounds bounds{7, 7, 7, 7};
    Expect(lib.QueryImageInfo(name, &first, &columns, &rows, &bounds) == 0 && first == 7 &&
               columns == 7 && rows == 7 && bounds.left == 7 && bounds.bottom == 7,
           std::string("QueryImageInfo(") + name + ") is 0 and writes nothing");
  }
  for (const RasterSpec& s : omba::wincases::kRasters) {
    const std::string name = std::string("cases\\") + s.name;
    int32_t first = 0, columns = 0, rows = 0;
    MapBounds b{};
    Expect(lib.QueryImageInfo(name.c_str(), &first, &columns, &rows, &b) == -1 && first == 1 &&
               columns == s.columns && rows == s.rows && SameBits(b.left, s.left) &&
               SameBits(b.top, s.top) && SameBits(b.right, s.right) && SameBits(b.bottom, s.bottom),
           "QueryImageInfo(" + name + ") reports the raster's size and edges");
  }
}

// --- Extractions -------------------------------------------------------------

// The floating-point control a host may leave behind: 53-bit precision and
// rounding down, in the x87 and in SSE. GetImage must compute as it does
// everywhere else and give the host its settings back.
struct FloatControl {
  uint16_t x87;
  uint32_t mxcsr;
};
constexpr FloatControl kHostControl{0x067F, 0x3F80};
constexpr uint32_t kMxcsrFlags = 0x3F;

FloatControl ReadFloatControl() {
  FloatControl c;
  __asm__ volatile("fnstcw %0" : "=m"(c.x87));
  __asm__ volatile("stmxcsr %0" : "=m"(c.mxcsr));
  return c;
}

void LoadFloatControl(const FloatControl& c) {
  __asm__ volatile("fldcw %0" : : "m"(c.x87));
  __asm__ volatile("ldmxcsr %0" : : "m"(c.mxcsr));
}

int32_t GetImageUnderHostControl(const Ombalib& lib, const std::string& source,
                                 const std::string& destination, MapBounds* bounds, int32_t columns,
                                 int32_t rows) {
  const FloatControl own = ReadFloatControl();
  LoadFloatControl(kHostControl);
  const int32_t result = lib.GetImage(source.c_str(), destination.c_str(), bounds, columns, rows);
  const FloatControl after = ReadFloatControl();
  LoadFloatControl(own);
  Expect(after.x87 == kHostControl.x87 && (after.mxcsr & ~kMxcsrFlags) == kHostControl.mxcsr,
         "GetImage(" + source + ") gives the host its floating-point control back");
  return result;
}

// The case's names in one of four Windows forms, by turn.
struct CaseNames {
  std::string source;
  std::string destination;
};

CaseNames NamesFor(const Extraction& e, size_t turn) {
  std::string raster = std::string(e.raster) + (e.with_extension ? ".OMB" : "");
  const std::string output = std::string(e.name) + ".bil";
  switch (turn % 4) {
    case 0:
      return {"cases\\" + raster, "wine_out\\" + output};
    case 1: {
      const std::string folder = CurrentFolder();
      return {folder + "\\cases\\" + raster, folder + "\\wine_out\\" + output};
    }
    case 2:
      return {".\\cases\\..\\cases\\" + raster, ".\\wine_out\\" + output};
    default:
      return {"cases/" + raster, "wine_out/" + output};
  }
}

void RunExtractions(const Ombalib& lib) {
  size_t turn = 0;
  for (const Extraction& e : omba::wincases::kExtractions) {
    const CaseNames names = NamesFor(e, turn++);
    MapBounds bounds = omba::wincases::WindowOf(e);
    const int32_t result =
        GetImageUnderHostControl(lib, names.source, names.destination, &bounds, e.columns, e.rows);
    Expect((result == -1) == e.succeeds,
           std::string(e.name) + ": GetImage answered " + std::to_string(result));
    Expect(
        omba::wincases::WriteResult(std::string("wine_out\\") + e.name + ".result", result, bounds),
        std::string(e.name) + ".result is written");
  }
}

// --- Sharing -----------------------------------------------------------------

// While the host holds one of the files open, GetImage opens and creates the
// others with the access and sharing of each use: the raster and the raw file
// let others read and write, the colour file and the ".hdr" only read.
struct ShareCase {
  const char* label;  // the outputs are wine_share\<label>.bil, .hdr, .clr
  const char* held;
  DWORD access;
  DWORD share;
  DWORD disposition;
  bool succeeds;
  bool colour_map;
};

constexpr DWORD kRead = GENERIC_READ;
constexpr DWORD kWrite = GENERIC_WRITE;
constexpr DWORD kShareRead = FILE_SHARE_READ;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

constexpr ShareCase kShareCases[] = {
    {"s1", "cases\\r16n.OMB", kRead | kWrite, kShareAll, OPEN_EXISTING, true, true},
    {"s2", "cases\\r16n.OMB", kRead, kShareRead, OPEN_EXISTING, true, true},
    {"s3", "cases\\r16n.clr", kRead | kWrite, kShareAll, OPEN_EXISTING, true, false},
    {"s4", "cases\\r16n.clr", kRead, kShareRead, OPEN_EXISTING, true, true},
    {"s5", "wine_share\\s5.hdr", kWrite, kShareAll, CREATE_ALWAYS, false, false},
    {"s6", "wine_share\\s6.hdr", kRead, kShareAll, CREATE_ALWAYS, true, true},
    {"s7", "wine_share\\s7.bil", kRead | kWrite, kShareAll, CREATE_ALWAYS, true, true},
    {"s8", "wine_share\\s8.bil", kRead, kShareRead, CREATE_ALWAYS, false, false},
};

std::string ReadAll(const std::string& name) {
  std::string text;
  if (FILE* f = std::fopen(name.c_str(), "rb")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

bool Exists(const std::string& name) {
  return ::GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void CheckSharing(const Ombalib& lib) {
  for (const ShareCase& c : kShareCases) {
    const std::string base = std::string("wine_share\\") + c.label;
    const std::string what = std::string(c.label) + " (holding " + c.held + ")";
    const HANDLE held = ::CreateFileA(c.held, c.access, c.share, nullptr, c.disposition,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    Expect(held != INVALID_HANDLE_VALUE, what + ": the host opens the file");
    MapBounds bounds{12.0, -3.0, 30.0, -30.0};
    const int32_t result = lib.GetImage("cases\\r16n", (base + ".bil").c_str(), &bounds, 24, 27);
    Expect(lib.IsValidFile("cases\\r16n") == -1, what + ": the raster is still probed");
    if (held != INVALID_HANDLE_VALUE) ::CloseHandle(held);
    Expect((result == -1) == c.succeeds, what + ": GetImage answered " + std::to_string(result));
    if (c.succeeds) {
      Expect(Exists(base + ".hdr") && Exists(base + ".bil"), what + ": .hdr and .bil written");
      Expect(Exists(base + ".clr") == c.colour_map,
             what + (c.colour_map ? ": .clr written" : ": no .clr"));
    }
  }
}

// Windows names ignore letter case: a colour map named like the source's
// colour file in other letters is that very file, and is refused.
void CheckColourFileKept(const Ombalib& lib) {
  const std::string colours = "cases\\r16n.clr";
  const std::string before = ReadAll(colours);
  MapBounds bounds{12.0, -3.0, 30.0, -30.0};
  const int32_t result = lib.GetImage("cases\\r16n", "CASES\\R16N.bil", &bounds, 24, 27);
  Expect(result == 0, "a colour map over the source's colour file in other letters is refused");
  Expect(!before.empty() && ReadAll(colours) == before, "the source's colour file is unchanged");
  Expect(!Exists("cases\\r16n.bil"), "no raw file is written after the refusal");
  ::DeleteFileA("cases\\R16N.hdr");
}

// A raw file that is the raster under another name, a hard link, is refused
// after the ".hdr" and ".clr" that are not: the raster is unchanged.
void CheckRasterKept(const Ombalib& lib) {
  const std::string raster = "cases\\r16n.OMB";
  const std::string before = ReadAll(raster);
  const std::string link = "wine_share\\link.bil";
  ::DeleteFileA(link.c_str());
  Expect(::CreateHardLinkA(link.c_str(), raster.c_str(), nullptr) != 0,
         "a hard link to the raster is made");
  MapBounds bounds{12.0, -3.0, 30.0, -30.0};
  const int32_t result = lib.GetImage("cases\\r16n", link.c_str(), &bounds, 24, 27);
  Expect(result == 0, "a raw file over the raster through a hard link is refused");
  Expect(!before.empty() && ReadAll(raster) == before, "the raster is unchanged");
  Expect(Exists("wine_share\\link.hdr") && Exists("wine_share\\link.clr"),
         "the .hdr and .clr before the refusal are written");
  ::DeleteFileA(link.c_str());
}

// An output over a hidden file is refused exactly where a create over that
// file is (CREATE_ALWAYS with FILE_ATTRIBUTE_NORMAL refuses a hidden or a
// system file), although the output is opened where it is and emptied, not
// created over; what was refused is left as it was.
void CheckHiddenOutput(const Ombalib& lib) {
  const char* hidden = "wine_share\\hidden.hdr";
  const char* probe = "wine_share\\probe.hdr";
  const std::string text = "an earlier call's\r\n";
  for (const char* name : {hidden, probe}) {
    ::SetFileAttributesA(name, FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileA(name);
    const HANDLE made =
        ::CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD put = 0;
    Expect(made != INVALID_HANDLE_VALUE &&
               ::WriteFile(made, text.data(), DWORD(text.size()), &put, nullptr) &&
               ::CloseHandle(made),
           std::string(name) + " is made");
    if (!::SetFileAttributesA(name, FILE_ATTRIBUTE_HIDDEN)) {
      std::printf("win_host: no hidden files in this folder; the hidden output is not checked\n");
      return;
    }
  }
  const HANDLE over = ::CreateFileA(probe, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  const bool create_refuses = over == INVALID_HANDLE_VALUE;
  if (!create_refuses) ::CloseHandle(over);
  MapBounds bounds{12.0, -3.0, 30.0, -30.0};
  const int32_t result = lib.GetImage("cases\\r16n", "wine_share\\hidden.bil", &bounds, 24, 27);
  Expect(
      result == (create_refuses ? 0 : -1),
      std::string("an output over a hidden file is ") +
          (create_refuses ? "refused, as a create over it is" : "written, as a create over it is"));
  if (create_refuses) Expect(ReadAll(hidden) == text, "the hidden file refused is unchanged");
  for (const char* name : {hidden, probe, "wine_share\\hidden.bil", "wine_share\\hidden.clr"}) {
    ::SetFileAttributesA(name, FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileA(name);
  }
}

}  // namespace

int main() {
  const std::string folder = CurrentFolder();
  if (folder.empty() || folder.size() > omba::wincases::kFolderLimit) {
    std::printf("win_host: the work folder \"%s\" is longer than %u characters\n", folder.c_str(),
                static_cast<unsigned>(omba::wincases::kFolderLimit));
    return 2;
  }
  for (const char* dir : {"wine_out", "wine_share"}) ::CreateDirectoryA(dir, nullptr);

  const HMODULE module = ::LoadLibraryA("Ombalib.dll");
  if (module == nullptr) {
    std::printf("win_host: LoadLibraryA(\"Ombalib.dll\") failed, error %lu\n", ::GetLastError());
    return 1;
  }
  const Ombalib lib = ResolveExports(module);
  if (g_failures == 0) {
    CheckConventions(lib);
    CheckProbes(lib);
    RunExtractions(lib);
    CheckSharing(lib);
    CheckColourFileKept(lib);
    CheckRasterKept(lib);
    CheckHiddenOutput(lib);
  }
  std::printf("win_host: %d checks in %s, %d failed\n", g_checks, folder.c_str(), g_failures);
  return g_failures == 0 ? 0 : 1;
}

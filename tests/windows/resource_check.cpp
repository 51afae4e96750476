// Reads this program's own resource section, which carries the same compiled resource script
// as the product, and checks what Windows and Explorer will find in it: the icon group shown for
// the file, the version record on the Details tab and the manifest that asks for elevation.
// With VENNIC_RESOURCE_MODULE set to the path of another executable (Vennic.exe, which also
// carries the GUI library's resources), it checks that one instead.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

// The executable whose resources are checked: this program, or the one the environment names.
std::wstring ModulePath() {
    // A variable that is set but empty counts as not set, here and in Module(), so that the path
    // and the handle mean the same executable.
    const wchar_t* named = _wgetenv(L"VENNIC_RESOURCE_MODULE");
    if (named != nullptr && *named != 0) {
        return named;
    }
    wchar_t exe[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, exe, MAX_PATH);
    // GetModuleFileNameW returns 0 when it fails and the full buffer size when it had to cut the
    // path. Both become an empty string, which OwnVersionRecord() answers with an empty record
    // instead of opening a wrong path.
    return length == 0 || length == MAX_PATH ? std::wstring() : std::wstring(exe, length);
}

// Returns null when no other executable is named, and the resource functions take null as the
// running program. The module is loaded once, at the first call, and is never freed, because the
// pointers that LoadOwnResource() hands out lead into its mapping. A failed load gives null too,
// so TheNamedExecutableLoads has to tell that case apart.
HMODULE Module() {
    static const HMODULE module = [] {
        const wchar_t* named = _wgetenv(L"VENNIC_RESOURCE_MODULE");
        if (named == nullptr || *named == 0) {
            return static_cast<HMODULE>(nullptr);
        }
        // Mapped as data, the file runs none of its code and needs none of the DLLs it imports;
        // its resources can still be found and read.
        return LoadLibraryExW(named, nullptr,
                              LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    }();
    return module;
}

TEST(ResourceModule, TheNamedExecutableLoads) {
    if (_wgetenv(L"VENNIC_RESOURCE_MODULE") != nullptr) {
        EXPECT_NE(Module(), nullptr) << "cannot load " << GetLastError();
    }
}

// The machine the executable is built for, from its PE header.
TEST(ResourceModule, TheExecutableIsX8664) {
    // This check reads the file itself, not the loaded module. Binary mode matters, since text
    // mode would change line ends and could stop at a 0x1A byte.
    std::ifstream file(std::filesystem::path(ModulePath()), std::ios::binary);
    ASSERT_TRUE(file.good());
    IMAGE_DOS_HEADER dos{};
    file.read(reinterpret_cast<char*>(&dos), sizeof dos);
    ASSERT_EQ(dos.e_magic, IMAGE_DOS_SIGNATURE);
    // The DOS header's e_lfanew is the file offset of the PE signature. The file header follows
    // the four signature bytes directly, so the two reads below must stay in this order.
    file.seekg(dos.e_lfanew);
    DWORD signature = 0;
    IMAGE_FILE_HEADER header{};
    file.read(reinterpret_cast<char*>(&signature), sizeof signature);
    file.read(reinterpret_cast<char*>(&header), sizeof header);
    ASSERT_EQ(signature, static_cast<DWORD>(IMAGE_NT_SIGNATURE));
    EXPECT_EQ(header.Machine, IMAGE_FILE_MACHINE_AMD64);
}

// A view that owns nothing: the bytes belong to the mapped module. Null data means that the
// resource was not found or not loaded.
struct ResourceBytes {
    const unsigned char* data = nullptr;
    DWORD size = 0;
};

// Finds, loads and locks the resource in Module(). None of these steps needs to be undone, and the
// pointer stays good as long as the module is loaded. The bytes have no terminator, so callers
// must go by the size.
ResourceBytes LoadOwnResource(LPCWSTR name, LPCWSTR type) {
    HRSRC found = FindResourceW(Module(), name, type);
    if (found == nullptr) {
        return {};
    }
    HGLOBAL loaded = LoadResource(Module(), found);
    if (loaded == nullptr) {
        return {};
    }
    return {static_cast<const unsigned char*>(LockResource(loaded)),
            SizeofResource(Module(), found)};
}

// Returns the whole version record, or an empty vector on any failure. VerQueryValueW returns
// pointers into this buffer, so a test must keep the vector alive while it uses what it queried.
std::vector<unsigned char> OwnVersionRecord() {
    const std::wstring exe = ModulePath();
    if (exe.empty()) {
        return {};
    }
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
    std::vector<unsigned char> record(size);
    // A size of 0 means there is no record to read; testing it first keeps GetFileVersionInfoW
    // from being called with an empty buffer.
    if (size == 0 || !GetFileVersionInfoW(exe.c_str(), 0, size, record.data())) {
        return {};
    }
    return record;
}

// Turns the text into ASCII for comparing and printing. Any other character becomes '?', so an
// unexpected one makes a comparison with a plain expected value fail instead of vanishing.
std::string Narrow(const wchar_t* text) {
    std::string out;
    for (; *text != 0; ++text) {
        out += *text < 0x80 ? static_cast<char>(*text) : '?';
    }
    return out;
}

// ---- icon group ----

#pragma pack(push, 2)
struct GroupIconHeader {
    WORD reserved;
    WORD type;  // 1 for icons
    WORD count;
};
// With packing of 2 an entry takes 14 bytes, as it does in the resource; the default alignment
// would pad it to 16 and shift the entries after the first.
struct GroupIconEntry {
    BYTE width;
    BYTE height;
    BYTE color_count;
    BYTE reserved;
    WORD planes;
    WORD bit_count;
    DWORD bytes_in_resource;
    // The number of the RT_ICON resource that holds the image. An .ico file has a four-byte file
    // offset in this place instead.
    WORD icon_id;
};
#pragma pack(pop)

// Called once for each resource name; the last parameter carries the caller's vector. A numbered
// resource has its number in place of a pointer, which must not be read as text, so number 1 is
// stored as "#1". Returning TRUE keeps the enumeration going.
BOOL CALLBACK CollectName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR names) {
    auto* list = reinterpret_cast<std::vector<std::wstring>*>(names);
    list->push_back(IS_INTRESOURCE(name) ? L"#" + std::to_wstring(reinterpret_cast<ULONG_PTR>(name))
                                         : std::wstring(name));
    return TRUE;
}

// Lists the names in the order Windows enumerates them, which AppIconIsTheFirstIconGroup relies
// on. A type without resources gives an empty list.
std::vector<std::wstring> ResourceNames(LPCWSTR type) {
    std::vector<std::wstring> names;
    EnumResourceNamesW(Module(), type, CollectName, reinterpret_cast<LONG_PTR>(&names));
    return names;
}

TEST(ResourceIcon, AppIconIsTheFirstIconGroup) {
    // Explorer shows the first icon group of the file, whatever its name.
    const auto groups = ResourceNames(RT_GROUP_ICON);
    ASSERT_FALSE(groups.empty());
    EXPECT_EQ(groups.front(), L"APPICON");
}

TEST(ResourceIcon, FourUncompressedAlphaBitmapsLargestFirst) {
    const ResourceBytes group = LoadOwnResource(L"APPICON", RT_GROUP_ICON);
    ASSERT_NE(group.data, nullptr);
    ASSERT_GE(group.size, sizeof(GroupIconHeader));
    GroupIconHeader header;
    // Copied out rather than read through a cast pointer, so the code does not depend on how the
    // resource bytes are aligned.
    std::memcpy(&header, group.data, sizeof header);
    EXPECT_EQ(header.reserved, 0);
    EXPECT_EQ(header.type, 1);
    ASSERT_EQ(header.count, 4);
    // A header of 6 bytes and four entries of 14 make 62. The exact size also makes sure that the
    // loop reads inside the resource.
    ASSERT_EQ(group.size, sizeof(GroupIconHeader) + 4 * sizeof(GroupIconEntry));

    const int expected_sizes[] = {64, 48, 32, 24};
    for (int i = 0; i < 4; ++i) {
        const int size = expected_sizes[i];
        SCOPED_TRACE("image " + std::to_string(i) + ", " + std::to_string(size) + " px");
        GroupIconEntry entry;
        std::memcpy(&entry, group.data + sizeof header + i * sizeof entry, sizeof entry);
        EXPECT_EQ(entry.width, size);
        EXPECT_EQ(entry.height, size);
        EXPECT_EQ(entry.planes, 1);
        EXPECT_EQ(entry.bit_count, 32);

        // The group has just the description of an image; the pixels are in a separate resource,
        // found by the id in the entry.
        const ResourceBytes image = LoadOwnResource(MAKEINTRESOURCEW(entry.icon_id), RT_ICON);
        ASSERT_NE(image.data, nullptr);
        EXPECT_EQ(image.size, entry.bytes_in_resource);
        ASSERT_GE(image.size, sizeof(BITMAPINFOHEADER));
        // A PNG-compressed image would start with its signature instead of a bitmap header.
        BITMAPINFOHEADER bitmap;
        std::memcpy(&bitmap, image.data, sizeof bitmap);
        EXPECT_EQ(bitmap.biSize, sizeof(BITMAPINFOHEADER));
        EXPECT_EQ(bitmap.biWidth, size);
        EXPECT_EQ(bitmap.biHeight, 2 * size);  // colour rows, then the AND mask's rows
        EXPECT_EQ(bitmap.biPlanes, 1);
        EXPECT_EQ(bitmap.biBitCount, 32);
        EXPECT_EQ(bitmap.biCompression, static_cast<DWORD>(BI_RGB));

        const size_t pixels = static_cast<size_t>(size) * size;
        // A mask row has one bit per pixel and is padded to a multiple of four bytes. For 48
        // pixels that is (79 / 32) * 4 = 8 bytes, although 6 would hold the bits.
        const size_t mask_row = ((size + 31) / 32) * 4;
        // For 48 pixels: 40 header bytes, 9216 of colour and 48 * 8 = 384 of mask, 9640 in all.
        // The loop below relies on this size when it reads the colour bytes.
        ASSERT_EQ(image.size, sizeof bitmap + pixels * 4 + mask_row * size);
        // The alpha channel is in use: clear corners around an opaque middle.
        const unsigned char* colour = image.data + sizeof bitmap;
        int clear = 0;
        int opaque = 0;
        for (size_t p = 0; p < pixels; ++p) {
            // Four bytes make a pixel and the last is its alpha. Each comparison adds 0 or 1; as
            // pixels are merely counted, it does not matter that bitmap rows may be stored bottom
            // up.
            clear += colour[p * 4 + 3] == 0;
            opaque += colour[p * 4 + 3] == 255;
        }
        EXPECT_GT(clear, 0);
        // At 24 pixels, for example, more than 288 of the 576 must be fully opaque.
        EXPECT_GT(opaque, static_cast<int>(pixels / 2));
    }
}

// ---- version record ----

TEST(ResourceVersion, FixedPart) {
    const auto record = OwnVersionRecord();
    ASSERT_FALSE(record.empty());
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT size = 0;
    // The path "\\" asks for the root block, the fixed part. The pointer that comes back leads
    // into the record and is not to be freed.
    ASSERT_TRUE(VerQueryValueW(record.data(), L"\\", reinterpret_cast<void**>(&fixed), &size));
    ASSERT_EQ(size, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // 1.0.7386.0
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    // Each half of the version packs two numbers, the first in the high word: here 7386 in the
    // high word and 0 in the low one.
    EXPECT_EQ(fixed->dwFileVersionLS, 7386u << 16);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 7386u << 16);
    // The mask says which flag bits are meaningful, and the flags, all clear, mark the file as
    // neither a debug nor a prerelease build.
    EXPECT_EQ(fixed->dwFileFlagsMask, 0x3Fu);
    EXPECT_EQ(fixed->dwFileFlags, 0u);
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS__WINDOWS32));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    EXPECT_EQ(fixed->dwFileSubtype, 0u);
    EXPECT_EQ(fixed->dwFileDateMS, 0u);
    EXPECT_EQ(fixed->dwFileDateLS, 0u);
}

TEST(ResourceVersion, OneTranslationUsEnglishCodePage1252) {
    const auto record = OwnVersionRecord();
    ASSERT_FALSE(record.empty());
    WORD* pairs = nullptr;
    UINT size = 0;
    ASSERT_TRUE(VerQueryValueW(record.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&pairs), &size));
    // A translation is a pair of words, language and code page, so 4 bytes mean exactly one pair;
    // a second would make it 8.
    ASSERT_EQ(size, 2 * sizeof(WORD));
    EXPECT_EQ(pairs[0], 0x0409);
    EXPECT_EQ(pairs[1], 1252);
}

TEST(ResourceVersion, StringTable040904E4) {
    const auto record = OwnVersionRecord();
    ASSERT_FALSE(record.empty());
    // The string versions end in "M", which the numeric fixed part has no place for, so the two
    // forms of the version are checked separately.
    const struct {
        const wchar_t* key;
        const char* value;
    } rows[] = {
        {L"FileDescription", "Vennic"},  {L"FileVersion", "1.0.7386M"},
        {L"InternalName", "Vennic.exe"}, {L"OriginalFilename", "Vennic.exe"},
        {L"ProductName", "Vennic"},      {L"ProductVersion", "1.0.7386M"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(Narrow(row.key));
        // The table's name is the translation pair in hexadecimal: language 0409, then code page
        // 1252, which is 04E4. If the pair changes, this path has to change with it.
        const std::wstring path = std::wstring(L"\\StringFileInfo\\040904E4\\") + row.key;
        wchar_t* value = nullptr;
        UINT length = 0;
        ASSERT_TRUE(
            VerQueryValueW(record.data(), path.c_str(), reinterpret_cast<void**>(&value), &length));
        EXPECT_EQ(Narrow(value), row.value);
    }
}

// ---- manifest ----

struct Element {
    std::string path;  // element names from the root, joined by '/'
    std::map<std::string, std::string> attributes;
    std::string text;  // the text right inside the element, for leaf elements
};

// Builds one expected element and asserts nothing itself. Attributes and text left out stand for
// "none", so an extra one in the manifest makes the comparison fail.
Element Expect(const std::string& path, std::map<std::string, std::string> attributes = {},
               const std::string& text = "") {
    return {path, std::move(attributes), text};
}

// Just enough XML for the manifest: elements, attributes in double quotes, text, the prologue.
// Anything else (comments, CDATA, entities) fails the parse, which no manifest of ours needs.
bool ParseElements(const std::string& xml, std::vector<Element>* out, std::string* error) {
    // The groups are the slash of a closing tag, the name, all the attributes as one piece, and
    // the slash of an element that closes itself. The second expression then takes that piece
    // apart into names and values.
    static const std::regex tag(
        R"re(<(/?)([A-Za-z][\w.:-]*)((?:\s+[\w.:-]+\s*=\s*"[^"]*")*)\s*(/?)>)re");
    static const std::regex attribute(R"re(([\w.:-]+)\s*=\s*"([^"]*)")re");
    // The elements open at this point, outermost first. It gives each new element its path and
    // shows whether the tags balance.
    std::vector<std::string> open;
    size_t pos = 0;
    if (xml.compare(0, 5, "<?xml") == 0) {
        pos = xml.find("?>");
        if (pos == std::string::npos) {
            *error = "unterminated prologue";
            return false;
        }
        pos += 2;
    }
    while (pos < xml.size()) {
        const size_t lt = xml.find('<', pos);
        // Without another '<' the length is npos, which takes everything up to the end.
        const std::string between = xml.substr(pos, lt == std::string::npos ? lt : lt - pos);
        const bool blank = between.find_first_not_of(" \t\r\n") == std::string::npos;
        if (!blank) {
            // Whitespace between tags is skipped, so indentation does not count. Other text needs
            // an element before it and a tag after it.
            if (out->empty() || lt == std::string::npos) {
                *error = "text outside any element";
                return false;
            }
            // The text goes to the element opened last, even if that one is closed by now: in
            // <a><b>x</b>y</a>, b ends up with "xy". That is exact as long as text appears in leaf
            // elements alone.
            out->back().text += between;
        }
        if (lt == std::string::npos) {
            break;
        }
        std::smatch m;
        const std::string rest = xml.substr(lt);
        // The match must begin right at the '<'. Without match_continuous the search would run on
        // to the next readable tag and silently pass over a comment or anything else it does not
        // know.
        if (!std::regex_search(rest, m, tag, std::regex_constants::match_continuous)) {
            *error = "unreadable markup at byte " + std::to_string(lt);
            return false;
        }
        const std::string name = m[2];
        if (m[1] == "/") {
            // A closing tag has to name the innermost open element, so <a><b></a> fails here.
            if (open.empty() || open.back() != name) {
                *error = "unbalanced </" + name + ">";
                return false;
            }
            open.pop_back();
        } else {
            // Pushed before the path is built, so that the path ends with the element itself: with
            // assembly open, dependency gets "assembly/dependency".
            open.push_back(name);
            Element element;
            for (const auto& part : open) {
                element.path += (element.path.empty() ? "" : "/") + part;
            }
            // A copy with a name of its own, because the iterator below keeps pointing into the
            // string while it runs.
            const std::string attrs = m[3];
            for (std::sregex_iterator a(attrs.begin(), attrs.end(), attribute), end; a != end;
                 ++a) {
                element.attributes[(*a)[1]] = (*a)[2];
            }
            out->push_back(element);
            // An element that closes itself is listed like the others but has no closing tag to
            // come, so it leaves the stack at once.
            if (m[4] == "/") {
                open.pop_back();
            }
        }
        pos = lt + m.length(0);
    }
    // The markup has ended, so whatever is left on the stack was never closed.
    if (!open.empty()) {
        *error = "unclosed <" + open.back() + ">";
        return false;
    }
    return true;
}

std::string OwnManifest() {
    const ResourceBytes manifest = LoadOwnResource(MAKEINTRESOURCEW(1), RT_MANIFEST);
    if (manifest.data == nullptr) {
        return {};
    }
    // The size is passed along because the resource does not end with a zero byte.
    return std::string(reinterpret_cast<const char*>(manifest.data), manifest.size);
}

// Windows takes an executable's manifest from id 1, so under another number the request for
// elevation would have no effect.
TEST(ResourceManifest, TheOnlyManifestIsId1) {
    const auto names = ResourceNames(RT_MANIFEST);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names.front(), L"#1");
}

TEST(ResourceManifest, Utf8WithCrLfLineEnds) {
    const std::string manifest = OwnManifest();
    ASSERT_FALSE(manifest.empty());
    // A find from the end limited to position 0 is a test for the beginning; it also rules out a
    // byte order mark before the prologue.
    EXPECT_EQ(manifest.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"", 0), 0u);
    // With no output buffer the call returns the length it would need, and with this flag it
    // returns 0 for bytes that are not valid UTF-8.
    EXPECT_GT(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, manifest.data(),
                                  static_cast<int>(manifest.size()), nullptr, 0),
              0);
    int line_ends = 0;
    for (size_t i = 0; i < manifest.size(); ++i) {
        if (manifest[i] == '\n') {
            ++line_ends;
            // Both directions are checked: an LF must follow a CR, and below a CR must be followed
            // by an LF. The bounds come first, so the first and last bytes are never compared with
            // something outside the string.
            EXPECT_TRUE(i > 0 && manifest[i - 1] == '\r') << "bare LF at byte " << i;
        } else if (manifest[i] == '\r') {
            EXPECT_TRUE(i + 1 < manifest.size() && manifest[i + 1] == '\n')
                << "bare CR at byte " << i;
        }
    }
    // Without this a manifest on a single line would pass, as the loop would have found nothing to
    // object to.
    EXPECT_GT(line_ends, 10);
}

TEST(ResourceManifest, ExactlyTheExpectedElements) {
    const std::string manifest = OwnManifest();
    ASSERT_FALSE(manifest.empty());
    std::vector<Element> elements;
    std::string error;
    // The parser lists elements in the order their tags open, parents before children, so the
    // expected list has to keep the order of the manifest.
    ASSERT_TRUE(ParseElements(manifest, &elements, &error)) << error;

    const std::string deps = "assembly/dependency/dependentAssembly/";
    const std::string security = "assembly/trustInfo/security/requestedPrivileges/";
    const std::string app = "assembly/compatibility/application/";
    const std::vector<Element> expected = {
        Expect("assembly",
               {{"xmlns", "urn:schemas-microsoft-com:asm.v1"}, {"manifestVersion", "1.0"}}),
        // The program is x86-64: its own identity says so, and the controls' assembly is taken
        // for whatever the program is.
        Expect("assembly/assemblyIdentity", {{"version", "1.0.0.0"},
                                             {"processorArchitecture", "amd64"},
                                             {"name", "Halvorn.Vennic.exe"},
                                             {"type", "win32"}}),
        Expect("assembly/description", {}, "Halvorn Firmware Updater"),
        Expect("assembly/dependency"),
        Expect("assembly/dependency/dependentAssembly"),
        Expect(deps + "assemblyIdentity", {{"type", "win32"},
                                           {"name", "Microsoft.Windows.Common-Controls"},
                                           {"version", "6.0.0.0"},
                                           {"processorArchitecture", "*"},
                                           {"publicKeyToken", "6595b64144ccf1df"},
                                           {"language", "*"}}),
        Expect("assembly/trustInfo", {{"xmlns", "urn:schemas-microsoft-com:asm.v3"}}),
        Expect("assembly/trustInfo/security"),
        Expect("assembly/trustInfo/security/requestedPrivileges"),
        Expect(security + "requestedExecutionLevel",
               {{"level", "requireAdministrator"}, {"uiAccess", "false"}}),
        // Sharp on scaled screens: per-monitor awareness (v2) where Windows 10 knows it, system
        // awareness on older versions; the library scales the form itself.
        Expect("assembly/application", {{"xmlns", "urn:schemas-microsoft-com:asm.v3"}}),
        Expect("assembly/application/windowsSettings"),
        Expect("assembly/application/windowsSettings/dpiAwareness",
               {{"xmlns", "http://schemas.microsoft.com/SMI/2016/WindowsSettings"}},
               "PerMonitorV2, system"),
        Expect("assembly/application/windowsSettings/dpiAware",
               {{"xmlns", "http://schemas.microsoft.com/SMI/2005/WindowsSettings"}}, "true"),
        Expect("assembly/compatibility", {{"xmlns", "urn:schemas-microsoft-com:compatibility.v1"}}),
        Expect("assembly/compatibility/application"),
        // Windows 10 and 11, 8.1, 8, 7.
        Expect(app + "supportedOS", {{"Id", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}}),
        Expect(app + "supportedOS", {{"Id", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}"}}),
        Expect(app + "supportedOS", {{"Id", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"}}),
        Expect(app + "supportedOS", {{"Id", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"}}),
    };
    // Comparing the whole list also proves what is absent.
    ASSERT_EQ(elements.size(), expected.size());
    // The sizes are equal by now, so one index fits both lists. The comparison goes by position:
    // two elements that swap places fail even if nothing else differs.
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("element " + std::to_string(i) + ": " + expected[i].path);
        EXPECT_EQ(elements[i].path, expected[i].path);
        EXPECT_EQ(elements[i].attributes, expected[i].attributes);
        EXPECT_EQ(elements[i].text, expected[i].text);
    }
}

}  // namespace

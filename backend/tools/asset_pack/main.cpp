// asset_pack: build-time packer of the page's files.
//
//   asset_pack --source-dir DIR --out-dir DIR --manifest-url URL PATH...
//
// Each PATH ("/index.html", "/assets/hero.mp4", ...) is read from DIR, compressed with
// Brotli and written to OUT/blobs/N.br. OUT/asset_table.cpp then defines the table the
// shell serves from: path, content type, uncompressed size and the compressed bytes,
// pulled in with the assembler's .incbin so that the compiler never parses megabytes of
// array text. In "/main.js" the marker @TAVON_MANIFEST_URL@ becomes the build's address.

#include <brotli/encode.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kManifestMarker = "@TAVON_MANIFEST_URL@";

struct Options {
  fs::path source_dir;
  fs::path out_dir;
  std::string manifest_url;
  std::vector<std::string> paths;
};

std::optional<std::string_view> content_type_for(const fs::path& path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".svg", "image/svg+xml"},
      {".mp4", "video/mp4"},
      {".webm", "video/webm"},
      {".ttf", "font/ttf"},
      {".woff2", "font/woff2"},
  };
  std::string extension = path.extension().string();
  for (auto& [known, type] : kTypes) {
    if (extension == known) return type;
  }
  return std::nullopt;
}

std::optional<std::string> read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool write_if_changed(const fs::path& path, std::string_view content) {
  // Unchanged outputs keep their time stamps, so nothing downstream rebuilds needlessly.
  if (auto old = read_all(path); old && *old == content) return true;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return static_cast<bool>(out);
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::optional<std::string> brotli_compress(std::string_view input, int quality) {
  std::string output(BrotliEncoderMaxCompressedSize(input.size()), '\0');
  std::size_t size = output.size();
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input.size(),
                             reinterpret_cast<const uint8_t*>(input.data()), &size,
                             reinterpret_cast<uint8_t*>(output.data()))) {
    return std::nullopt;
  }
  output.resize(size);
  return output;
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    bool has_value = i + 1 < argc;
    if (arg == "--source-dir" && has_value) {
      options.source_dir = argv[++i];
    } else if (arg == "--out-dir" && has_value) {
      options.out_dir = argv[++i];
    } else if (arg == "--manifest-url" && has_value) {
      options.manifest_url = argv[++i];
    } else if (arg.starts_with("/")) {
      options.paths.emplace_back(arg);
    } else {
      return std::nullopt;
    }
  }
  if (options.source_dir.empty() || options.out_dir.empty() || options.paths.empty()) {
    return std::nullopt;
  }
  return options;
}

int fail(const std::string& message) {
  std::cerr << "asset_pack: " << message << '\n';
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse_options(argc, argv);
  if (!options) {
    return fail("usage: asset_pack --source-dir DIR --out-dir DIR --manifest-url URL PATH...");
  }
  std::error_code ignored;
  fs::create_directories(options->out_dir / "blobs", ignored);

  std::ostringstream blobs;  // the assembler part
  std::ostringstream rows;   // the table rows
  for (std::size_t index = 0; index < options->paths.size(); ++index) {
    const std::string& path = options->paths[index];
    fs::path file = options->source_dir / fs::path(path).relative_path();
    auto type = content_type_for(file);
    if (!type) return fail("no content type known for " + path);
    auto content = read_all(file);
    if (!content) return fail("cannot read " + file.string());
    if (path == "/main.js")
      *content = replace_all(*content, kManifestMarker, options->manifest_url);

    // Media files are already compressed: a lower quality packs them as small, in a
    // fraction of the time.
    bool text_like = type->starts_with("text/") || *type == "font/ttf";
    auto packed = brotli_compress(*content, text_like ? BROTLI_MAX_QUALITY : 5);
    if (!packed) return fail("brotli failed on " + path);

    fs::path blob = fs::absolute(options->out_dir / "blobs" / (std::to_string(index) + ".br"));
    if (blob.string().find_first_of("\"\\\n") != std::string::npos) {
      return fail("the output folder's path cannot be quoted for the assembler");
    }
    if (!write_if_changed(blob, *packed)) return fail("cannot write " + blob.string());

    std::string symbol = "tavon_asset_" + std::to_string(index);
    blobs << "    \".balign 16\\n\"\n"
          << "    TAVON_SYMBOL(" << symbol << ") \":\\n\"\n"
          << "    \".incbin \\\"" << blob.string() << "\\\"\\n\"\n";
    rows << "    {" << quoted(path) << ", " << quoted(*type) << ", " << content->size() << ", {"
         << symbol << ", " << packed->size() << "}},\n";
  }

  std::ostringstream source;
  source << "// Generated by asset_pack; do not edit.\n"
         << "#include \"shell/assets.hpp\"\n\n"
         << "#if defined(__APPLE__)\n#define TAVON_RODATA \"__DATA,__const\"\n"
         << "#else\n#define TAVON_RODATA \".rodata\"\n#endif\n"
         << "#define TAVON_STRINGIFY2(x) #x\n#define TAVON_STRINGIFY(x) TAVON_STRINGIFY2(x)\n"
         << "#define TAVON_SYMBOL(name) TAVON_STRINGIFY(__USER_LABEL_PREFIX__) #name\n\n"
         << "__asm__(\n    \".pushsection \" TAVON_RODATA \"\\n\"\n";
  for (std::size_t index = 0; index < options->paths.size(); ++index) {
    source << "    \".globl \" TAVON_SYMBOL(tavon_asset_" << index << ") \"\\n\"\n";
  }
  source << blobs.str() << "    \".popsection\\n\");\n\nextern \"C\" {\n";
  for (std::size_t index = 0; index < options->paths.size(); ++index) {
    source << "extern const unsigned char tavon_asset_" << index << "[];\n";
  }
  source << "}\n\nnamespace tavon::shell {\n\nnamespace {\nconst Asset kAssets[] = {\n"
         << rows.str() << "};\n}  // namespace\n\n"
         << "std::span<const Asset> embedded_assets() { return kAssets; }\n\n"
         << "}  // namespace tavon::shell\n";
  if (!write_if_changed(options->out_dir / "asset_table.cpp", source.str())) {
    return fail("cannot write the asset table");
  }
  return 0;
}

// The page: one HTML file that carries its collection and draws it in the
// browser, fetching nothing but the audio files.
#include <filesystem>

#include <nlohmann/json.hpp>
#include <zlib.h>

#include "plot.hpp"

namespace {
// Adds in to the zlib stream z (which the browser's DecompressionStream
// undoes), ended by flush Z_FINISH; false when zlib fails or in passes the
// 32 bits it counts in.
bool feed(z_stream *z, std::string_view in, int flush, std::string *out) {
  if (in.size() > 0xffffffffU)
    return false;
  z->next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
  z->avail_in = static_cast<uInt>(in.size());
  char buf[1 << 16];
  do {
    z->next_out = reinterpret_cast<Bytef *>(buf);
    z->avail_out = sizeof buf;
    if (deflate(z, flush) == Z_STREAM_ERROR)
      return false;
    out->append(buf, sizeof buf - z->avail_out);
  } while (z->avail_out == 0);
  return true;
}

// The rows' grids, then their vectors, in a form that deflate packs
// tighter: each curve's codes as differences from the one before (a
// tenth smaller), each vector as its low bytes, then its high bytes.
bool feed_rows(z_stream *z, const heat_rows &c, std::string *out) {
  std::string row(grid_values, '\0');
  bool fed = true;
  for (std::size_t r = 0; r < c.paths.size() && fed; r++) {
    const std::uint8_t *heat = &c.heat[r * grid_values];
    for (int i = 0; i < grid_values; i++)
      row[i] = static_cast<char>(heat[i] -
                                 (i % grid_columns != 0 ? heat[i - 1] : 0));
    fed = feed(z, row, Z_NO_FLUSH, out);
  }
  row.resize(std::size_t{2} * vector_values);
  for (std::size_t r = 0; r < c.paths.size() && fed; r++) {
    const vector_value *v = &c.vectors[r * vector_values];
    for (int i = 0; i < vector_values; i++) {
      row[i] = static_cast<char>(v[i] & 0xff);
      row[vector_values + i] = static_cast<char>(v[i] >> 8);
    }
    fed = feed(z, row, Z_NO_FLUSH, out);
  }
  return fed;
}

void append_base64(std::string *out, std::string_view in) {
  static const char digits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < in.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, in.size() - i);
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 3; k++)
      v = v << 8 | (k < n ? static_cast<unsigned char>(in[i + k]) : 0U);
    for (std::size_t k = 0; k < 4; k++)
      out->push_back(k <= n ? digits[v >> (18 - 6 * k) & 63] : '=');
  }
}
} // namespace

std::string make_page(const heat_rows &c,
                      const std::vector<std::uint32_t> &order,
                      const std::string &table_name, const std::string &out,
                      std::string *page) {
  std::error_code failed;
  const std::string cwd = std::filesystem::current_path(failed);
  if (failed)
    return "cannot find the current folder: " + failed.message();
  nlohmann::json meta = {
      {"table", table_name}, {"path", c.paths},
      {"chunks", c.chunks},  {"seconds", c.seconds},
      {"order", order},      {"src", nlohmann::json::array()}};
  for (const std::string &p : c.paths)
    meta["src"].push_back(audio_source(p, cwd, out));
  // Names as UTF-8, with U+FFFD for a byte that is not; a NUL, which JSON
  // text never holds, ends it.
  const std::string json =
      meta.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
      '\0';
  std::string packed;
  z_stream z{};
  // Level 4: 3% more bytes than zlib's default, 6, in a third of the time.
  const bool fed = deflateInit(&z, 4) == Z_OK &&
                   feed(&z, json, Z_NO_FLUSH, &packed) &&
                   feed_rows(&z, c, &packed) && feed(&z, "", Z_FINISH, &packed);
  deflateEnd(&z); // harmless after a failed start
  if (!fed)
    return "cannot compress the page's data: out of memory";
  // Base64 in a data element that no script runs: no byte of it can end
  // the element (a "</script>" in a name would end JSON written there).
  *page = page_head;
  append_base64(page, packed);
  page->append(page_tail);
  return picture_whole(picture_format::html, *page)
             ? ""
             : "the page was not made whole";
}

// The shared hostile files of hostile_files.h.
#include "tests/hostile/hostile_files.h"

#include <cstring>

namespace {

const char kVersion[] = "unsupported COD version (only 2.3, 2.4 and 2.5 decode)";
const char kPastEnd[] = "header runs past the end of the file";
const char kUncoded[] = "uncoded levels of a plane outside 0 to levels";
const char kSize[] = "width or height below 1";
const char kSection[] = "plane section starts outside the file";

}  // namespace

const std::vector<MustFail>& MustFailRows() {
  static const std::vector<MustFail> rows = {
      {"bad_signature", 5, 62, 16, 16, 2, [](auto& f, auto&) { Tag(f, "ZYX2.5aZ"); }, "not a COD file (no ZYN signature)"},
      {"version_2_2", 5, 62, 16, 16, 2, [](auto& f, auto&) { Tag(f, "ZYN2.2aZ"); }, kVersion},
      {"version_2_6", 5, 62, 16, 16, 2, [](auto& f, auto&) { Tag(f, "ZYN2.6aZ"); }, kVersion},
      {"version_3_0", 5, 62, 16, 16, 2, [](auto& f, auto&) { Tag(f, "ZYN3.0aZ"); }, kVersion},
      {"version_1_5", 5, 62, 16, 16, 2, [](auto& f, auto&) { Tag(f, "ZYN1.5aZ"); }, kVersion},
      {"coding_mark_not_Z", 4, 62, 16, 16, 2, [](auto& f, auto&) { f[7] = 'X'; },
       "coding mark is not Z: the planes carry no coded coefficients"},
      {"colour_type_0", 4, 62, 16, 16, 2, [](auto& f, auto& o) { Put16(f, o.colourType, 0); },
       "colour type is neither grey (61) nor colour (62)"},
      {"colour_type_63", 3, 61, 16, 16, 2, [](auto& f, auto& o) { Put16(f, o.colourType, 63); },
       "colour type is neither grey (61) nor colour (62)"},
      {"levels_11", 5, 61, 16, 16, 2, [](auto& f, auto& o) { Put16(f, o.levels, 11); }, "more than 10 decomposition levels"},
      {"uncoded_levels_minus_1_in_y", 5, 61, 16, 16, 2, [](auto& f, auto& o) { Put16(f, o.uncoded[0], 0xFFFF); }, kUncoded},
      {"uncoded_levels_above_levels_in_q", 4, 62, 16, 16, 2, [](auto& f, auto& o) { Put16(f, o.uncoded[2], 3); }, kUncoded},
      {"uncoded_levels_minus_1_in_i", 3, 62, 16, 16, 2, [](auto& f, auto& o) { Put16(f, o.uncoded[1], 0xFFFF); }, kUncoded},
      {"width_0", 5, 62, 16, 16, 2, [](auto& f, auto& o) { Put16(f, o.width, 0); }, kSize},
      {"height_0", 5, 61, 16, 16, 2, [](auto& f, auto& o) { Put16(f, o.height, 0); }, kSize},
      {"width_negative", 4, 61, 16, 16, 2, [](auto& f, auto& o) { Put16(f, o.width, 0xFFF0); }, kSize},
      {"height_most_negative", 3, 62, 16, 16, 2, [](auto& f, auto& o) { Put16(f, o.height, 0x8000); }, kSize},
      {"file_shorter_than_tag", 5, 61, 16, 16, 2, [](auto& f, auto&) { f.resize(7); }, "file too short for a COD version tag"},
      {"header_past_the_end", 5, 62, 16, 16, 2, [](auto& f, auto&) { f.resize(30); }, kPastEnd},
      {"band_table_past_the_end", 4, 62, 16, 16, 2, [](auto& f, auto& o) { f.resize(o.bandRange(3, 1)); }, kPastEnd},
      {"extra_block_past_the_end", 5, 61, 16, 16, 2, [](auto& f, auto& o) { Put16(f, o.extraLength, 0xFFFF); }, kPastEnd},
      {"section_past_the_end", 5, 61, 16, 16, 2, [](auto& f, auto& o) { Put16(f, o.headerLength, 0xFFF0); }, kSection},
      {"alphabet_past_the_end", 4, 61, 16, 16, 2,
       [](auto& f, auto& o) { f.resize(o.extraLength + 3); f.back() = 200; }, "plane alphabet runs past the end of the file"},
      {"next_plane_offset_at_the_end", 4, 62, 16, 16, 2,
       [](auto& f, auto& o) { PutOffset(f, o, o.nextPlane[0], uint32_t(f.size())); }, kSection},
      {"next_plane_offset_far_out", 5, 62, 16, 16, 2,
       [](auto& f, auto& o) { PutOffset(f, o, o.nextPlane[1], 0xFFFFFFF0u); }, kSection},
      {"next_plane_offset_far_out_16_bit", 3, 62, 16, 16, 2,
       [](auto& f, auto& o) { PutOffset(f, o, o.nextPlane[1], 0xFFF0u); }, kSection},
      {"restart_offset_past_the_end", 4, 62, 16, 16, 2,
       [](auto& f, auto& o) { PutOffset(f, o, o.restart[2], uint32_t(f.size() + 1)); }, "restart offset outside the file"},
      {"restart_offset_past_the_end_16_bit", 3, 61, 16, 16, 2,
       [](auto& f, auto& o) { PutOffset(f, o, o.restart[0], uint32_t(f.size() + 1)); }, "restart offset outside the file"},
      {"too_small_for_its_levels", 5, 62, 7, 16, 3, nullptr, "image too small for its number of levels"},
      {"one_pixel_with_one_level", 4, 61, 1, 1, 1, nullptr, "image too small for its number of levels"},
  };
  return rows;
}

std::vector<uint8_t> MustFailFile(const MustFail& row) {
  const CodSpec spec = VariedSpec(row.minor, row.colourType, row.width, row.height, row.levels, 7);
  std::vector<uint8_t> file = BuildCod(spec);
  if (row.damage) row.damage(file, FieldOffsets(spec));
  return file;
}

const std::vector<BaseFile>& BaseFiles() {
  static const std::vector<BaseFile> bases = {
      {"grey_2_3", 3, 61, 13, 10, 2},
      {"colour_2_4", 4, 62, 12, 9, 2},
      {"colour_2_5", 5, 62, 9, 8, 1},
      {"grey_2_5_no_levels", 5, 61, 6, 5, 0},
  };
  return bases;
}

std::vector<uint8_t> BaseBytes(const BaseFile& base, unsigned seed) {
  return BuildCod(VariedSpec(base.minor, base.colourType, base.width, base.height, base.levels, seed));
}

std::ostream& operator<<(std::ostream& out, const MustFail& row) { return out << row.name; }
std::ostream& operator<<(std::ostream& out, const BaseFile& row) { return out << row.name; }

void Tag(std::vector<uint8_t>& file, const char* tag) { std::memcpy(file.data(), tag, 8); }

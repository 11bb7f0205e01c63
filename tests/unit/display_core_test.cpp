// The display core's geometry (rotation, clipping), window addressing on a command bus, area
// arithmetic and group transforms: the parts of the display tree a program only sees through a
// panel.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "obj_test_support.h"
#include "shared-bindings/displayio/Group.h"
#include "shared-bindings/displayio/TileGrid.h"
#include "shared-bindings/displayio/Bitmap.h"
#include "shared-bindings/displayio/Palette.h"
#include "shared-module/displayio/bus_core.h"
#include "shared-module/displayio/display_core.h"

namespace {

// Checks display geometry against numbers worked out by hand, with no panel attached. core_of()
// builds a core with a given size, depth and rotation, and recording_bus() supplies a bus whose
// callbacks append to a shared list instead of driving pins. Tests that use the bus must empty
// that list first, since it outlives them. The group tests run on an interpreter fixture because
// they allocate displayio objects, while the geometry tests need none.
displayio_display_core_t core_of(uint16_t width, uint16_t height, int rotation, uint16_t depth = 16,
                                 bool share_row = true) {
    displayio_display_core_t core{};
    displayio_display_core_construct(&core, width, height, 0, depth, depth == 1, share_row, 1, false, true);
    displayio_display_core_set_rotation(&core, rotation);
    return core;
}

TEST(DisplayCore, rotations_transpose_and_mirror_the_panel) {
    struct Case {
        int rotation;
        displayio_area_t area;
        bool transpose, mirror_x, mirror_y;
        uint16_t x, y;
        int dx, dy;
    };
    // A quarter turn swaps width and height, so 320 x 240 becomes 240 x 320. A mirrored axis
    // starts at its far end and steps backwards: at 90 degrees x starts at 240 with dx = -1. The
    // last row shows that -90 is treated as 270.
    const Case cases[] = {
        {0, {0, 0, 320, 240, nullptr}, false, false, false, 0, 0, 1, 1},
        {90, {0, 0, 240, 320, nullptr}, true, true, false, 240, 0, -1, 1},
        {180, {0, 0, 320, 240, nullptr}, false, true, true, 320, 240, -1, -1},
        {270, {0, 0, 240, 320, nullptr}, true, false, true, 0, 320, 1, -1},
        {-90, {0, 0, 240, 320, nullptr}, true, false, true, 0, 320, 1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rotation);
        displayio_display_core_t core = core_of(320, 240, c.rotation);
        EXPECT_TRUE(displayio_area_equal(&core.area, &c.area));
        EXPECT_EQ(core.transform.transpose_xy, c.transpose);
        EXPECT_EQ(core.transform.mirror_x, c.mirror_x);
        EXPECT_EQ(core.transform.mirror_y, c.mirror_y);
        EXPECT_EQ(core.transform.x, c.x);
        EXPECT_EQ(core.transform.y, c.y);
        EXPECT_EQ(core.transform.dx, c.dx);
        EXPECT_EQ(core.transform.dy, c.dy);
    }
}

TEST(DisplayCore, clipping_widens_to_whole_bytes_of_packed_pixels) {
    // At one bit per pixel with pixels sharing a row, a byte covers eight columns. The range 3 to
    // 13 widens to 0 to 16 in x, while y stays 5 to 9. In the second core a byte covers eight
    // rows, so y widens from 5 to 9 out to 0 to 16 instead.
    displayio_display_core_t rows = core_of(128, 64, 0, 1, true);
    displayio_area_t clipped;
    const displayio_area_t area = {3, 5, 13, 9, nullptr};
    ASSERT_TRUE(displayio_display_core_clip_area(&rows, &area, &clipped));
    EXPECT_EQ(clipped.x1, 0);
    EXPECT_EQ(clipped.x2, 16);
    EXPECT_EQ(clipped.y1, 5);
    EXPECT_EQ(clipped.y2, 9);
    displayio_display_core_t columns = core_of(128, 64, 0, 1, false);
    ASSERT_TRUE(displayio_display_core_clip_area(&columns, &area, &clipped));
    EXPECT_EQ(clipped.x1, 3);
    EXPECT_EQ(clipped.x2, 13);
    EXPECT_EQ(clipped.y1, 0);
    EXPECT_EQ(clipped.y2, 16);
    // Starts at x = 200 on a panel 128 wide, so nothing is left after clipping and the call
    // reports false.
    const displayio_area_t outside = {200, 0, 210, 10, nullptr};
    EXPECT_FALSE(displayio_display_core_clip_area(&rows, &outside, &clipped));
}

// A display bus that records what it is asked to send.
struct Sent {
    display_byte_type_t type;
    display_chip_select_behavior_t chip_select;
    std::vector<uint8_t> bytes;
};
// The bus callbacks are lambdas without captures, so they have no place of their own for state and
// what they record must live at namespace scope.
std::vector<Sent> sent;
// Makes begin_transaction fail. Whoever sets it must clear it again, because other tests build
// their bus on the same flag.
bool refuse_transactions = false;

displayio_display_bus_t recording_bus(uint16_t ram_width, bool data_as_commands, bool little_endian) {
    displayio_display_bus_t bus{};
    bus.begin_transaction = [](kx_obj_t) { return !refuse_transactions; };
    bus.end_transaction = [](kx_obj_t) {};
    // The bytes are copied into a vector, because the sender's buffer need not outlast the call.
    bus.send = [](kx_obj_t, display_byte_type_t type, display_chip_select_behavior_t cs, const uint8_t *data,
                  uint32_t length) {
        sent.push_back({type, cs, std::vector<uint8_t>(data, data + length)});
    };
    bus.ram_width = ram_width;
    bus.ram_height = ram_width;
    bus.column_command = 0x2A;
    bus.row_command = 0x2B;
    // Leaves the bus without commands for setting a current position, so the expected traffic is
    // just the column window and the row window.
    bus.set_current_column_command = NO_COMMAND;
    bus.set_current_row_command = NO_COMMAND;
    bus.data_as_commands = data_as_commands;
    bus.address_little_endian = little_endian;
    return bus;
}

TEST(DisplayBus, windows_go_out_as_the_controller_takes_them) {
    displayio_display_core_t core = core_of(320, 240, 0);
    // The end of an area is exclusive, but the controller is sent the last address. Columns 10 to
    // 20 go out as 0x0A and 0x13 (19), and the single row 3 goes out as 3 and 3.
    const displayio_area_t area = {10, 3, 20, 4, nullptr};
    struct Case {
        uint16_t ram_width;
        bool data_as_commands, little_endian;
        std::vector<Sent> expected;
    };
    // A RAM width of 320 needs two bytes per address, in the order the endian flag selects. With
    // 255 an address takes one byte, and sending data as commands merges the command and its
    // bounds into one transfer.
    const Case cases[] = {
        {320,
         false,
         false,
         {{DISPLAY_COMMAND, CHIP_SELECT_UNTOUCHED, {0x2A}},
          {DISPLAY_DATA, CHIP_SELECT_UNTOUCHED, {0x00, 0x0A, 0x00, 0x13}},
          {DISPLAY_COMMAND, CHIP_SELECT_UNTOUCHED, {0x2B}},
          {DISPLAY_DATA, CHIP_SELECT_UNTOUCHED, {0x00, 0x03, 0x00, 0x03}}}},
        {320,
         false,
         true,
         {{DISPLAY_COMMAND, CHIP_SELECT_UNTOUCHED, {0x2A}},
          {DISPLAY_DATA, CHIP_SELECT_UNTOUCHED, {0x0A, 0x00, 0x13, 0x00}},
          {DISPLAY_COMMAND, CHIP_SELECT_UNTOUCHED, {0x2B}},
          {DISPLAY_DATA, CHIP_SELECT_UNTOUCHED, {0x03, 0x00, 0x03, 0x00}}}},
        {255,
         true,
         false,
         {{DISPLAY_COMMAND, CHIP_SELECT_TOGGLE_EVERY_BYTE, {0x2A, 0x0A, 0x13}},
          {DISPLAY_COMMAND, CHIP_SELECT_TOGGLE_EVERY_BYTE, {0x2B, 0x03, 0x03}}}},
    };
    for (const Case &c : cases) {
        sent.clear();
        displayio_display_bus_t bus = recording_bus(c.ram_width, c.data_as_commands, c.little_endian);
        displayio_display_bus_set_region_to_update(&bus, &core, &area);
        // Must be fatal: the loop indexes both lists by the same i, so a short expected list would
        // be read past its end.
        ASSERT_EQ(sent.size(), c.expected.size());
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].type, c.expected[i].type) << i;
            EXPECT_EQ(sent[i].chip_select, c.expected[i].chip_select) << i;
            EXPECT_EQ(sent[i].bytes, c.expected[i].bytes) << i;
        }
    }
}

TEST(DisplayBus, packed_pixels_are_addressed_by_byte_and_a_refused_bus_gets_nothing) {
    displayio_display_core_t oled = core_of(128, 64, 0, 1, false);
    // Eight rows share a byte, so rows 8 to 24 become byte rows 1 to 2: 8 / 8 = 1, and 24 / 8 - 1
    // = 2. Columns are not packed and run from 0 to 127.
    const displayio_area_t area = {0, 8, 128, 24, nullptr};
    sent.clear();
    displayio_display_bus_t bus = recording_bus(255, true, false);
    bus.column_command = 0x21;
    bus.row_command = 0x22;
    displayio_display_bus_set_region_to_update(&bus, &oled, &area);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].bytes, (std::vector<uint8_t>{0x21, 0, 127}));
    EXPECT_EQ(sent[1].bytes, (std::vector<uint8_t>{0x22, 1, 2}));
    sent.clear();
    refuse_transactions = true;
    displayio_display_bus_set_region_to_update(&bus, &oled, &area);
    // Reset before the check, so that the flag is restored whatever the result.
    refuse_transactions = false;
    EXPECT_TRUE(sent.empty());
}

TEST(Areas, unions_overlaps_and_transforms) {
    // Has no width, since x1 equals x2, so a union must ignore it. Were it counted, the union with
    // b would start at y = 5 and not at 8.
    const displayio_area_t empty = {5, 5, 5, 9, nullptr};
    const displayio_area_t a = {0, 0, 10, 10, nullptr};
    const displayio_area_t b = {5, 8, 20, 30, nullptr};
    displayio_area_t u;
    displayio_area_union(&a, &empty, &u);
    EXPECT_TRUE(displayio_area_equal(&u, &a));
    displayio_area_union(&empty, &b, &u);
    EXPECT_TRUE(displayio_area_equal(&u, &b));
    displayio_area_union(&a, &b, &u);
    const displayio_area_t box = {0, 0, 20, 30, nullptr};
    EXPECT_TRUE(displayio_area_equal(&u, &box));
    displayio_area_t o;
    ASSERT_TRUE(displayio_area_compute_overlap(&a, &b, &o));
    const displayio_area_t overlap = {5, 8, 10, 10, nullptr};
    EXPECT_TRUE(displayio_area_equal(&o, &overlap));
    // Starts at x = 10, exactly where a ends. Ends are exclusive, so the two touch without sharing
    // a pixel.
    const displayio_area_t apart = {10, 0, 12, 10, nullptr};
    EXPECT_FALSE(displayio_area_compute_overlap(&a, &apart, &o));
    // A part of a 10 x 4 area mirrored in x and transposed.
    const displayio_area_t whole = {100, 50, 110, 54, nullptr};
    const displayio_area_t part = {101, 51, 103, 52, nullptr};
    displayio_area_t t;
    // Relative to whole, part covers x 1 to 3 and y 1 to 2. Mirroring x in a width of 10 gives 7
    // to 9, and transposing makes that the y range: x is 100 + 1 to 100 + 2, y is 50 + 7 to 50 +
    // 9.
    displayio_area_transform_within(true, false, true, &part, &whole, &t);
    const displayio_area_t transformed = {101, 57, 102, 59, nullptr};
    EXPECT_TRUE(displayio_area_equal(&t, &transformed));
}

using GroupTransforms = obj_test::Interpreter;

TEST_F(GroupTransforms, scales_and_offsets_reach_the_children) {
    displayio_display_core_t core = core_of(240, 240, 0);
    auto *group = kx_obj_malloc(displayio_group_t, &displayio_group_type);
    common_hal_displayio_group_construct(group, 2, 3, 0);
    auto *inner = kx_obj_malloc(displayio_group_t, &displayio_group_type);
    // Scale 3 at (4, 5) inside a group of scale 2 at (3, 0). Scales multiply to 6, and the inner
    // offset is stretched by the outer scale only: x = 3 + 4 * 2 = 11.
    common_hal_displayio_group_construct(inner, 3, 4, 5);
    common_hal_displayio_group_insert(group, 0, KX_OBJ_FROM_PTR(inner));
    ASSERT_TRUE(displayio_display_core_set_root_group(&core, group));
    EXPECT_EQ(group->absolute_transform.dx, 2);
    EXPECT_EQ(group->absolute_transform.dy, 2);
    EXPECT_EQ(group->absolute_transform.x, 3);
    EXPECT_EQ(inner->absolute_transform.dx, 6);
    EXPECT_EQ(inner->absolute_transform.x, 3 + 4 * 2);
    EXPECT_EQ(inner->absolute_transform.y, 5 * 2);
    EXPECT_EQ(inner->absolute_transform.scale, 6);
    // Moving the outer group moves what is inside it.
    common_hal_displayio_group_set_x(group, 10);
    EXPECT_EQ(inner->absolute_transform.x, 10 + 4 * 2);
    // A group already shown is refused as another root; the root can be changed to none.
    displayio_display_core_t other = core_of(240, 240, 0);
    EXPECT_FALSE(displayio_display_core_set_root_group(&other, group));
    // Taking the group off the core clears its in_group mark, which is what allows it to become a
    // root again further down.
    EXPECT_TRUE(displayio_display_core_set_root_group(&core, nullptr));
    EXPECT_FALSE(group->in_group);
    // Scales beyond 16 bits are clamped, never 0.
    common_hal_displayio_group_set_scale(inner, 32767);
    displayio_display_core_set_root_group(&core, group);
    // The outer scale 2 times 32767 would be 65534, which does not fit a signed 16-bit value, so
    // both the scale and the step stop at 32767.
    EXPECT_EQ(inner->absolute_transform.scale, 32767);
    EXPECT_EQ(inner->absolute_transform.dx, 32767);
}

TEST_F(GroupTransforms, moved_grids_report_one_area_or_two) {
    displayio_display_core_t core = core_of(240, 240, 0);
    auto *bitmap = kx_obj_malloc(displayio_bitmap_t, &displayio_bitmap_type);
    common_hal_displayio_bitmap_construct(bitmap, 10, 10, 1);
    auto *palette = kx_obj_malloc(displayio_palette_t, &displayio_palette_type);
    common_hal_displayio_palette_construct(palette, 2, false);
    auto *grid = kx_obj_malloc(displayio_tilegrid_t, &displayio_tilegrid_type);
    common_hal_displayio_tilegrid_construct(grid, KX_OBJ_FROM_PTR(bitmap), 1, 1, KX_OBJ_FROM_PTR(palette), 1,
                                            1, 10, 10, 0, 0, 0);
    auto *group = kx_obj_malloc(displayio_group_t, &displayio_group_type);
    common_hal_displayio_group_construct(group, 1, 0, 0);
    common_hal_displayio_group_insert(group, 0, KX_OBJ_FROM_PTR(grid));
    displayio_display_core_set_root_group(&core, group);
    // Reads the linked list into plain vectors and then finishes the refresh, which marks the
    // changes as drawn. Each call therefore uses up what it reports, and a second call without a
    // change in between returns nothing.
    const auto areas = [&] {
        std::vector<std::vector<int>> list;
        for (displayio_area_t *a = displayio_group_get_refresh_areas(group, nullptr); a != nullptr;
             a = a->next) {
            list.push_back({a->x1, a->y1, a->x2, a->y2});
        }
        displayio_group_finish_refresh(group);
        return list;
    };
    EXPECT_EQ(areas(), (std::vector<std::vector<int>>{{0, 0, 10, 10}})); // never drawn: all of it
    EXPECT_TRUE(areas().empty());
    common_hal_displayio_tilegrid_set_x(grid, 5);
    // The old place, 0 to 10, and the new one, 5 to 15, overlap, so a single area covering both is
    // reported.
    EXPECT_EQ(areas(), (std::vector<std::vector<int>>{{0, 0, 15, 10}}));
    common_hal_displayio_tilegrid_set_x(grid, 25);
    auto moved = areas();
    // Moving from 5 to 25 leaves a gap, so the old and new places are reported separately. Sorting
    // keeps the check independent of their order in the list.
    std::sort(moved.begin(), moved.end());
    EXPECT_EQ(moved, (std::vector<std::vector<int>>{{5, 0, 15, 10}, {25, 0, 35, 10}}));
    common_hal_displayio_tilegrid_set_hidden(grid, true);
    // Hiding reports the place the grid last covered, because whatever lies there has to be
    // redrawn once without it.
    EXPECT_EQ(areas(), (std::vector<std::vector<int>>{{25, 0, 35, 10}}));
    EXPECT_TRUE(areas().empty());
    common_hal_displayio_tilegrid_set_hidden(grid, false);
    EXPECT_EQ(areas(), (std::vector<std::vector<int>>{{25, 0, 35, 10}}));
    common_hal_displayio_group_pop(group, 0);
    // The grid has left the group, yet its former place is still reported, so that its last
    // picture gets erased.
    EXPECT_EQ(areas(), (std::vector<std::vector<int>>{{25, 0, 35, 10}}));
}

} // namespace

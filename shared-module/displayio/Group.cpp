// Groups: membership (one parent per layer), transform propagation to the members, visibility,
// the refresh areas of the subtree, and painting front to back.
//
// Members are Groups, TileGrids (or instances of subclasses of either, reached through their
// native objects) and layers with the draw protocol. The tree may be deeper than the machine
// stack allows a walk to go: walks that run from a refresh can't raise, so every recursive walk
// stops descending near the stack limit, and adding a subtree first walks it with the raising
// check.
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "py/state.h"
#include "shared-bindings/displayio/Group.h"
#include "shared-bindings/displayio/TileGrid.h"
#include "shared-module/displayio/draw.h"

namespace {

// Bytes of machine stack a walk keeps in reserve below the limit.
constexpr size_t WALK_STACK_RESERVE = 1024;

bool may_descend() {
    return kx_stack_usage() + WALK_STACK_RESERVE < KX_STATE_THREAD(stack_limit);
}

// What a member is, and the native object that the tree's functions work on.
struct layer_t {
    enum kind_t { other, draw, tilegrid, group } kind;
    kx_obj_t native;
    const displayio_draw_protocol_impl_t *draw_impl;
};

layer_t classify(kx_obj_t member) {
    // The draw protocol is asked first, so a member offering it is driven through it whatever its
    // type. The casts then find the native TileGrid or Group of a subclass instance; the tree's
    // functions must be given that native object and not the list entry.
    const auto *proto =
        static_cast<const displayio_draw_protocol_t *>(kx_proto_get(KX_QSTR_protocol_draw, member));
    if (proto != nullptr) {
        return {layer_t::draw, proto->draw_get_protocol_self(member), proto->draw_protocol_impl};
    }
    kx_obj_t native = kx_obj_cast_to_native_base(member, &displayio_tilegrid_type);
    if (native != KX_OBJ_NULL) {
        return {layer_t::tilegrid, native, nullptr};
    }
    native = kx_obj_cast_to_native_base(member, &displayio_group_type);
    if (native != KX_OBJ_NULL) {
        return {layer_t::group, native, nullptr};
    }
    return {layer_t::other, KX_OBJ_NULL, nullptr};
}

displayio_tilegrid_t *as_tilegrid(const layer_t &layer) {
    return KX_OBJ_TO_PTR<displayio_tilegrid_t>(layer.native);
}
displayio_group_t *as_group(const layer_t &layer) {
    return KX_OBJ_TO_PTR<displayio_group_t>(layer.native);
}

void check_writable(const displayio_group_t *self) {
    if (self->readonly) {
        kx_raise_RuntimeError(KX_ERROR_TEXT("Read-only"));
    }
}

// Accumulated steps and scales are kept in 16 bits: magnitudes above 32767 are clamped, and the
// scale never reaches 0.
int16_t clamped_step(int v) {
    // Without the clamp the cast could flip the sign: nested scales of 200 and 200 make 40000,
    // which 16 bits would hold as -25536.
    return int16_t(v > 32767 ? 32767 : v < -32767 ? -32767 : v);
}
uint16_t clamped_scale(int v) {
    return uint16_t(v > 32767 ? 32767 : v < 1 ? 1 : v);
}

void update_children(displayio_group_t *self) {
    // A detached group doesn't pass its transform on. Its members keep their last one until
    // displayio_group_update_transform attaches the group and walks them again.
    if (!self->in_group || !may_descend()) {
        return;
    }
    for (size_t i = 0; i < self->members->len; ++i) {
        const layer_t layer = classify(self->members->items[i]);
        switch (layer.kind) {
        case layer_t::draw:
            layer.draw_impl->draw_update_transform(layer.native, &self->absolute_transform);
            break;
        case layer_t::tilegrid:
            displayio_tilegrid_update_transform(as_tilegrid(layer), &self->absolute_transform);
            break;
        case layer_t::group:
            displayio_group_update_transform(as_group(layer), &self->absolute_transform);
            break;
        case layer_t::other:
            break;
        }
    }
}

void set_children_hidden(displayio_group_t *self, bool hidden) {
    if (!may_descend()) {
        return;
    }
    for (size_t i = 0; i < self->members->len; ++i) {
        const layer_t layer = classify(self->members->items[i]);
        switch (layer.kind) {
        case layer_t::draw:
            layer.draw_impl->draw_set_dirty(layer.native);
            break;
        case layer_t::tilegrid:
            displayio_tilegrid_set_hidden_by_parent(as_tilegrid(layer), hidden);
            break;
        case layer_t::group:
            displayio_group_set_hidden_by_parent(as_group(layer), hidden);
            break;
        case layer_t::other:
            break;
        }
    }
}

// Whether `target` is `group` or lies somewhere below it. Raises RuntimeError when the subtree
// is too deep to walk.
bool subtree_contains(displayio_group_t *group, displayio_group_t *target) {
    // For add_layer this is a check of depth as well as of loops: a false answer means that the
    // groups below were walked to the end without reaching the stack limit.
    if (group == target) {
        return true;
    }
    kx_cstack_check();
    for (size_t i = 0; i < group->members->len; ++i) {
        const layer_t layer = classify(group->members->items[i]);
        if (layer.kind == layer_t::group && subtree_contains(as_group(layer), target)) {
            return true;
        }
    }
    return false;
}

[[noreturn]] void already_in_group() {
    kx_raise_ValueError(KX_ERROR_TEXT("Layer already in a group"));
}

// Takes the layer into the group (before it is put into the member list).
void add_layer(displayio_group_t *self, kx_obj_t member) {
    check_writable(self);
    const layer_t layer = classify(member);
    const bool hidden = self->hidden || self->hidden_by_parent;
    switch (layer.kind) {
    case layer_t::draw:
        if (layer.draw_impl->draw_set_in_group(layer.native, true)) {
            already_in_group();
        }
        layer.draw_impl->draw_update_transform(layer.native, &self->absolute_transform);
        return;
    case layer_t::tilegrid: {
        kx_obj_assert_native_inited(layer.native);
        displayio_tilegrid_t *grid = as_tilegrid(layer);
        // in_group is what keeps a layer to one parent. It matters because a layer holds a single
        // absolute transform and so can have only one place in the tree.
        if (grid->in_group) {
            already_in_group();
        }
        grid->in_group = true;
        displayio_tilegrid_update_transform(grid, &self->absolute_transform);
        displayio_tilegrid_set_hidden_by_parent(grid, hidden);
        return;
    }
    case layer_t::group: {
        kx_obj_assert_native_inited(layer.native);
        displayio_group_t *child = as_group(layer);
        if (child->in_group) {
            already_in_group();
        }
        // Comes before in_group is set, so a refused child stays free. If A holds B, adding A to B
        // finds B below A and raises; letting it through would send the recursive walks round in a
        // loop.
        if (subtree_contains(child, self)) {
            kx_raise_ValueError(KX_ERROR_TEXT("Group can't contain itself"));
        }
        child->in_group = true;
        displayio_group_update_transform(child, &self->absolute_transform);
        displayio_group_set_hidden_by_parent(child, hidden);
        return;
    }
    case layer_t::other:
        break;
    }
    kx_raise_ValueError(KX_ERROR_TEXT("Layer must be a Group or TileGrid subclass"));
}

// Lets go of the member at index (before it leaves the list); its last place is queued for
// redrawing.
void remove_layer(displayio_group_t *self, size_t index) {
    check_writable(self);
    const layer_t layer = classify(self->members->items[index]);
    displayio_area_t area;
    bool has_area = false;
    switch (layer.kind) {
    case layer_t::draw:
        // For each kind of layer the old area is taken before the transform is withdrawn, while
        // the layer still describes its place in the tree.
        has_area = layer.draw_impl->draw_get_dirty_area(layer.native, &area);
        layer.draw_impl->draw_update_transform(layer.native, nullptr);
        layer.draw_impl->draw_set_in_group(layer.native, false);
        break;
    case layer_t::tilegrid: {
        displayio_tilegrid_t *grid = as_tilegrid(layer);
        grid->in_group = false;
        has_area = displayio_tilegrid_get_previous_area(grid, &area);
        displayio_tilegrid_update_transform(grid, nullptr);
        break;
    }
    case layer_t::group: {
        displayio_group_t *child = as_group(layer);
        child->in_group = false;
        has_area = displayio_group_get_previous_area(child, &area);
        displayio_group_update_transform(child, nullptr);
        break;
    }
    case layer_t::other:
        break;
    }
    if (has_area) {
        // item_removed tells whether dirty_area holds anything. The first removal since the last
        // refresh overwrites the stale rectangle and later ones widen it; a member without an area
        // leaves both alone.
        if (self->item_removed) {
            displayio_area_union(&self->dirty_area, &area, &self->dirty_area);
        } else {
            displayio_area_copy(&area, &self->dirty_area);
        }
        self->item_removed = true;
    }
}

} // namespace

void common_hal_displayio_group_construct(displayio_group_t *self, uint32_t scale, int16_t x, int16_t y) {
    self->members = KX_OBJ_TO_PTR<kx_obj_list_t>(kx_obj_new_list(0, nullptr));
    self->x = x;
    self->y = y;
    self->scale = uint16_t(scale);
    // A new group starts as if it hung from an untransformed parent at the origin.
    // displayio_group_update_transform replaces these values when the group joins another.
    self->absolute_transform = null_transform;
    self->absolute_transform.x = uint16_t(x);
    self->absolute_transform.y = uint16_t(y);
    self->absolute_transform.dx = clamped_step(int(scale));
    self->absolute_transform.dy = clamped_step(int(scale));
    self->absolute_transform.scale = clamped_scale(int(scale));
    self->dirty_area = {0, 0, 0, 0, nullptr};
    self->item_removed = false;
    self->in_group = false;
    self->hidden = false;
    self->hidden_by_parent = false;
    self->readonly = false;
}

bool common_hal_displayio_group_get_hidden(displayio_group_t *self) {
    return self->hidden;
}

void common_hal_displayio_group_set_hidden(displayio_group_t *self, bool hidden) {
    if (self->hidden == hidden) {
        return;
    }
    check_writable(self);
    self->hidden = hidden;
    // Members are walked only when hidden || hidden_by_parent changes as a whole. Under a hidden
    // parent they are hidden already, so the new flag is just kept for when the parent is shown.
    if (!self->hidden_by_parent) {
        set_children_hidden(self, hidden);
    }
}

void displayio_group_set_hidden_by_parent(displayio_group_t *self, bool hidden) {
    if (self->hidden_by_parent == hidden) {
        return;
    }
    check_writable(self);
    self->hidden_by_parent = hidden;
    // When the parent reappears, a group hidden by its own flag keeps its members hidden.
    if (!self->hidden) {
        set_children_hidden(self, hidden);
    }
}

uint32_t common_hal_displayio_group_get_scale(displayio_group_t *self) {
    return self->scale;
}

void common_hal_displayio_group_set_scale(displayio_group_t *self, uint32_t scale) {
    if (self->scale == scale) {
        return;
    }
    check_writable(self);
    displayio_buffer_transform_t &t = self->absolute_transform;
    const int s = int(scale);
    // The absolute step is the parent's step times the group's scale, so dividing by the old scale
    // recovers the parent's step: dx 6 at scale 2 means a parent step of 3, and scale 4 makes it
    // 12. The scale must not be 0, because this and the position setters divide by it.
    t.dx = clamped_step(s * (t.dx / int(self->scale)));
    t.dy = clamped_step(s * (t.dy / int(self->scale)));
    t.scale = clamped_scale(s * (t.scale / int(self->scale)));
    self->scale = uint16_t(scale);
    update_children(self);
}

int16_t common_hal_displayio_group_get_x(displayio_group_t *self) {
    return self->x;
}

void common_hal_displayio_group_set_x(displayio_group_t *self, int16_t x) {
    if (self->x == x) {
        return;
    }
    check_writable(self);
    displayio_buffer_transform_t &t = self->absolute_transform;
    // With transposed axes the group's x runs along the screen's y, so t.y moves, in steps of dy.
    if (t.transpose_xy) {
        t.y = uint16_t(t.y + (t.dy / int(self->scale)) * (x - self->x));
    } else {
        // Moves by the difference only, in the parent's steps: dx 6 at scale 3 is a step of 2, so
        // x going from 5 to 8 adds 6. The 16-bit wrap keeps negative positions consistent: -1 is
        // held as 65535, and adding 3 gives 2.
        t.x = uint16_t(t.x + (t.dx / int(self->scale)) * (x - self->x));
    }
    self->x = x;
    update_children(self);
}

int16_t common_hal_displayio_group_get_y(displayio_group_t *self) {
    return self->y;
}

void common_hal_displayio_group_set_y(displayio_group_t *self, int16_t y) {
    if (self->y == y) {
        return;
    }
    check_writable(self);
    displayio_buffer_transform_t &t = self->absolute_transform;
    if (t.transpose_xy) {
        t.x = uint16_t(t.x + (t.dx / int(self->scale)) * (y - self->y));
    } else {
        t.y = uint16_t(t.y + (t.dy / int(self->scale)) * (y - self->y));
    }
    self->y = y;
    update_children(self);
}

void common_hal_displayio_group_insert(displayio_group_t *self, size_t index, kx_obj_t layer) {
    // The layer is checked and claimed first, so a refused layer raises before the list changes.
    add_layer(self, layer);
    kx_obj_list_insert(KX_OBJ_FROM_PTR(self->members), index, layer);
}

kx_obj_t common_hal_displayio_group_pop(displayio_group_t *self, size_t index) {
    // Runs while index still names the member. index must be below the member count, as the entry
    // is read directly.
    remove_layer(self, index);
    return kx_obj_list_pop(KX_OBJ_FROM_PTR(self->members), index);
}

kx_int_t common_hal_displayio_group_index(displayio_group_t *self, kx_obj_t layer) {
    for (size_t i = 0; i < self->members->len; ++i) {
        if (self->members->items[i] == layer) {
            return kx_int_t(i);
        }
    }
    return -1;
}

kx_obj_t common_hal_displayio_group_get(displayio_group_t *self, size_t index) {
    return self->members->items[index];
}

void common_hal_displayio_group_set(displayio_group_t *self, size_t index, kx_obj_t layer) {
    // The new layer is taken in before the old one goes, so a refusal leaves the group as it was.
    // It also means that storing a TileGrid or Group over itself raises, since it is still in the
    // group at that point.
    add_layer(self, layer);
    remove_layer(self, index);
    kx_obj_list_store(KX_OBJ_FROM_PTR(self->members), index, layer);
}

size_t common_hal_displayio_group_get_len(displayio_group_t *self) {
    return self->members->len;
}

void displayio_group_update_transform(displayio_group_t *self, const displayio_buffer_transform_t *parent) {
    self->in_group = parent != nullptr;
    if (parent != nullptr) {
        displayio_buffer_transform_t &t = self->absolute_transform;
        // The position is counted in the parent's steps: x 10 under a parent at 100 with dx 2
        // lands at 120. When the parent is transposed, the group's y gives the screen x. The
        // group's own scale enters only the steps handed to the members: scale 3 makes dx 6.
        t.x = uint16_t(parent->x + (parent->transpose_xy ? self->y : self->x) * parent->dx);
        t.y = uint16_t(parent->y + (parent->transpose_xy ? self->x : self->y) * parent->dy);
        t.dx = clamped_step(parent->dx * int(self->scale));
        t.dy = clamped_step(parent->dy * int(self->scale));
        t.transpose_xy = parent->transpose_xy;
        t.mirror_x = parent->mirror_x;
        t.mirror_y = parent->mirror_y;
        t.scale = clamped_scale(int(self->scale) * parent->scale);
    }
    update_children(self);
}

bool displayio_group_get_previous_area(displayio_group_t *self, displayio_area_t *area) {
    bool found = false;
    displayio_area_t member_area;
    // The stack test sits in the loop condition, so near the limit the members are skipped but a
    // pending removal is still counted below.
    for (size_t i = 0; may_descend() && i < self->members->len; ++i) {
        const layer_t layer = classify(self->members->items[i]);
        bool has = false;
        switch (layer.kind) {
        case layer_t::draw:
            has = layer.draw_impl->draw_get_dirty_area(layer.native, &member_area);
            break;
        case layer_t::tilegrid:
            has = displayio_tilegrid_get_previous_area(as_tilegrid(layer), &member_area);
            break;
        case layer_t::group:
            has = displayio_group_get_previous_area(as_group(layer), &member_area);
            break;
        case layer_t::other:
            break;
        }
        if (has) {
            // The first area found is copied because `area` holds nothing to unite with yet. It
            // stays unwritten when nothing is found, so callers must not read it after a false
            // result.
            if (found) {
                displayio_area_union(area, &member_area, area);
            } else {
                displayio_area_copy(&member_area, area);
            }
            found = true;
        }
    }
    // Members removed since the last refresh have not been painted over yet, so their place still
    // belongs to the area the group takes up.
    if (self->item_removed) {
        if (found) {
            displayio_area_union(area, &self->dirty_area, area);
        } else {
            displayio_area_copy(&self->dirty_area, area);
        }
        found = true;
    }
    return found;
}

displayio_area_t *displayio_group_get_refresh_areas(displayio_group_t *self, displayio_area_t *tail) {
    // The group's own dirty_area is the list node, so nothing is allocated, and the group must
    // stay in place while the list is in use. Linking it before the stack test reports a removal
    // even where the members can't be visited.
    if (self->item_removed) {
        self->dirty_area.next = tail;
        tail = &self->dirty_area;
    }
    if (!may_descend()) {
        return tail;
    }
    for (size_t i = self->members->len; i-- > 0;) {
        const layer_t layer = classify(self->members->items[i]);
        switch (layer.kind) {
        case layer_t::draw:
            tail = layer.draw_impl->draw_get_refresh_areas(layer.native, tail);
            break;
        case layer_t::tilegrid:
            if (!displayio_tilegrid_get_rendered_hidden(as_tilegrid(layer))) {
                tail = displayio_tilegrid_get_refresh_areas(as_tilegrid(layer), tail);
            }
            break;
        case layer_t::group:
            // Hidden groups are not skipped, unlike in displayio_group_fill_area: the place of a
            // member that has just been hidden still has to be repainted.
            tail = displayio_group_get_refresh_areas(as_group(layer), tail);
            break;
        case layer_t::other:
            break;
        }
    }
    return tail;
}

bool displayio_group_fill_area(displayio_group_t *self, const _displayio_colorspace_t *colorspace,
                               const displayio_area_t *area, uint32_t *mask, uint32_t *buffer) {
    // Testing the group's own flag is enough, because a hidden parent returns before the walk gets
    // here.
    if (self->hidden || !may_descend()) {
        return false;
    }
    // The last member lies on top, so it is painted first. The members share one mask and buffer,
    // which lets a lower layer fill only what is still open, and once a layer reports the area as
    // covered the rest are skipped.
    for (size_t i = self->members->len; i-- > 0;) {
        const layer_t layer = classify(self->members->items[i]);
        bool covered = false;
        switch (layer.kind) {
        case layer_t::draw:
            covered = layer.draw_impl->draw_fill_area(layer.native, colorspace, area, mask, buffer);
            break;
        case layer_t::tilegrid:
            covered = displayio_tilegrid_fill_area(as_tilegrid(layer), colorspace, area, mask, buffer);
            break;
        case layer_t::group:
            covered = displayio_group_fill_area(as_group(layer), colorspace, area, mask, buffer);
            break;
        case layer_t::other:
            break;
        }
        if (covered) {
            return true;
        }
    }
    return false;
}

void displayio_group_finish_refresh(displayio_group_t *self) {
    // Cleared before the stack test, so a removal isn't reported again where the walk stops. This
    // must follow the painting: from here on dirty_area counts as stale.
    self->item_removed = false;
    if (!may_descend()) {
        return;
    }
    for (size_t i = self->members->len; i-- > 0;) {
        const layer_t layer = classify(self->members->items[i]);
        switch (layer.kind) {
        case layer_t::draw:
            layer.draw_impl->draw_finish_refresh(layer.native);
            break;
        case layer_t::tilegrid:
            displayio_tilegrid_finish_refresh(as_tilegrid(layer));
            break;
        case layer_t::group:
            displayio_group_finish_refresh(as_group(layer));
            break;
        case layer_t::other:
            break;
        }
    }
}

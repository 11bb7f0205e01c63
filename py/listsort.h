// Sorting a list in place: the algorithm behind `list.sort` and `sorted`.
#pragma once

#include "py/objlist.h"

// Sorts the list's items by the runtime's `<` of their keys (key None: the items themselves),
// descending with reverse, and stably either way: items with equal keys keep their order. Each
// key is computed once. Raises what a key or a comparison raises, and ValueError "list modified
// during sort" when Python code changed the list meanwhile (the list reads as empty while it is
// sorted); the list then still holds all its items.
void kx_list_sort(kx_obj_list_t *list, kx_obj_t key, bool reverse);

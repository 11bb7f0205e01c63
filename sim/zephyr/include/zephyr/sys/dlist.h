/*
 * Doubly linked list nodes, as embedded in kernel and driver records (disks, descriptors). The
 * host layer keeps its own registries, so only the node type is needed here.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

struct _dnode {
    struct _dnode *next;
    struct _dnode *prev;
};
typedef struct _dnode sys_dnode_t;

#ifdef __cplusplus
}
#endif

// Max-flow / minimum cut: two search trees (source and sink), tree reuse after each augmentation and
// adoption of orphans; nodes and links are flat arrays joined by 32-bit indices.
#include <cstring>

#include "vdk_internal.h"

using vdk::Alloc;
using vdk::AllocZero;
using vdk::Free;

namespace {

constexpr int32_t kInfiniteDist = 0x7FFFFFFF;

// Bit 0 of flags tells which tree a node belongs to. It has meaning only while the node has a
// parent, since a node that drops out of a tree keeps its old flag.
inline bool InSink(const VDK_FLOWNODE& n) { return (n.flags & 1) != 0; }
// A link stores just its head, so its start is found as the head of the opposite link.
inline int32_t Tail(const VDK_FLOWGRAPH* g, int32_t a) { return g->links[g->links[a].sister].head; }

// Flow is reported modulo 2^32; the cut does not depend on it.
inline int32_t WrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Appends a node to the waiting queue. The next field doubles as a membership mark: -1 means not
// queued, and the last node points to itself, so a second call for a queued node does nothing.
void Activate(VDK_FLOWGRAPH* g, int32_t i) {
    VDK_FLOWNODE& n = g->nodes[i];
    if (n.next != -1) {
        return;
    }
    if (g->queue0Last >= 0) {
        g->nodes[g->queue0Last].next = i;
    } else {
        g->queue0First = i;
    }
    g->queue0Last = i;
    n.next = i;
}

// Serves queue1 and, once that is empty, takes over everything collected in queue0. Nodes that
// lost their parent while waiting are dropped here, which spares other code from unlinking them.
// Returns -1 when both queues are empty.
int32_t NextActive(VDK_FLOWGRAPH* g) {
    for (;;) {
        int32_t i = g->queue1First;
        if (i < 0) {
            g->queue1First = g->queue0First;
            g->queue1Last = g->queue0Last;
            g->queue0First = g->queue0Last = -1;
            i = g->queue1First;
            if (i < 0) {
                return -1;
            }
        }
        VDK_FLOWNODE& n = g->nodes[i];
        // A node pointing to itself is the end of the queue.
        if (n.next == i) {
            g->queue1First = g->queue1Last = -1;
        } else {
            g->queue1First = n.next;
        }
        n.next = -1;
        if (n.parent != VDK_NO_PARENT) {
            return i;
        }
    }
}

// Orphans go to the front during augmentation and to the end during adoption.
int32_t PushOrphan(MMemMgr memory, VDK_FLOWGRAPH* g, int32_t i, bool front) {
    // The mark is set before the cell is allocated. If that fails the node is marked but not
    // listed, so the trees cannot be used further and the error has to end the run.
    g->nodes[i].parent = VDK_ORPHAN_MARK;
    VDK_ORPHAN* c = static_cast<VDK_ORPHAN*>(vfvideomskd_NewOrphanCell(memory, g));
    if (c == nullptr) {
        return VDK_ERR_NOMEM;
    }
    c->node = i;
    if (front) {
        c->next = g->orphanFirst;
        g->orphanFirst = c;
        if (g->orphanLast == nullptr) {
            g->orphanLast = c;
        }
    } else {
        c->next = nullptr;
        if (g->orphanLast != nullptr) {
            g->orphanLast->next = c;
        } else {
            g->orphanFirst = c;
        }
        g->orphanLast = c;
    }
    return 0;
}

// Pushes flow along the path that joins the two trees through link middle, which must lead from
// the source tree to the sink tree. The first pair of walks finds the bottleneck, the second
// applies it and orphans nodes whose parent link or terminal residual is used up. With capacity 5
// in the middle, 3 left at the source root and -4 at the sink root, 3 units flow; the source root
// becomes an orphan and the sink root keeps -1.
int32_t Augment(MMemMgr memory, VDK_FLOWGRAPH* g, int32_t middle) {
    VDK_FLOWLINK* L = g->links;
    VDK_FLOWNODE* N = g->nodes;
    int32_t bottleneck = L[middle].capacity;
    int32_t i = Tail(g, middle);
    for (;;) {
        const int32_t a = N[i].parent;
        if (a == VDK_TERMINAL) break;
        // A parent link runs from child to parent. In the source tree flow comes down from the
        // parent, so the sister's capacity counts; in the sink tree it is the link itself.
        const int32_t c = L[L[a].sister].capacity;
        bottleneck = c < bottleneck ? c : bottleneck;
        i = L[a].head;
    }
    bottleneck = N[i].residual < bottleneck ? N[i].residual : bottleneck;
    i = L[middle].head;
    for (;;) {
        const int32_t a = N[i].parent;
        if (a == VDK_TERMINAL) break;
        bottleneck = L[a].capacity < bottleneck ? L[a].capacity : bottleneck;
        i = L[a].head;
    }
    // Sink roots hold their remaining capacity as a negative residual, hence the sign change.
    bottleneck = -N[i].residual < bottleneck ? -N[i].residual : bottleneck;

    L[L[middle].sister].capacity += bottleneck;
    L[middle].capacity -= bottleneck;
    i = Tail(g, middle);
    for (;;) {
        const int32_t a = N[i].parent;
        if (a == VDK_TERMINAL) break;
        L[a].capacity += bottleneck;
        L[L[a].sister].capacity -= bottleneck;
        // PushOrphan overwrites the parent of i, so the walk goes on from the copy in a.
        if (L[L[a].sister].capacity == 0 && PushOrphan(memory, g, i, true) != 0) return VDK_ERR_NOMEM;
        i = L[a].head;
    }
    N[i].residual -= bottleneck;
    if (N[i].residual == 0 && PushOrphan(memory, g, i, true) != 0) return VDK_ERR_NOMEM;
    i = L[middle].head;
    for (;;) {
        const int32_t a = N[i].parent;
        if (a == VDK_TERMINAL) break;
        L[L[a].sister].capacity += bottleneck;
        L[a].capacity -= bottleneck;
        if (L[a].capacity == 0 && PushOrphan(memory, g, i, true) != 0) return VDK_ERR_NOMEM;
        i = L[a].head;
    }
    N[i].residual += bottleneck;
    if (N[i].residual == 0 && PushOrphan(memory, g, i, true) != 0) return VDK_ERR_NOMEM;
    g->flow = WrapAdd(g->flow, bottleneck);
    return 0;
}

// Tries to reattach orphan i to a neighbour in the same tree that still leads to a terminal,
// preferring the shortest distance. If there is none, the node becomes free, its children become
// orphans in turn and neighbours that could reach it again are activated.
int32_t Adopt(MMemMgr memory, VDK_FLOWGRAPH* g, int32_t i) {
    VDK_FLOWLINK* L = g->links;
    VDK_FLOWNODE* N = g->nodes;
    const bool sink = InSink(N[i]);
    int32_t bestLink = -1;
    int32_t bestDist = kInfiniteDist;
    for (int32_t a0 = N[i].firstLink; a0 >= 0; a0 = L[a0].next) {
        // Capacity is tested in the direction of flow: from i to the new parent in the sink tree,
        // from the parent to i in the source tree.
        const int32_t c = sink ? L[a0].capacity : L[L[a0].sister].capacity;
        if (c <= 0) continue;
        int32_t j = L[a0].head;
        if (InSink(N[j]) != sink || N[j].parent == VDK_NO_PARENT) continue;
        int32_t d = 0;
        for (;;) {
            // A stamp equal to the current time means this node's distance was already confirmed
            // in this round, so the walk to the root can stop early.
            if (N[j].stamp == g->time) {
                d += N[j].dist;
                break;
            }
            const int32_t a = N[j].parent;
            ++d;
            if (a == VDK_TERMINAL) {
                N[j].stamp = g->time;
                N[j].dist = 1;
                break;
            }
            // The chain ends at another orphan, so it has no link to a terminal at present and
            // cannot serve as parent.
            if (a == VDK_ORPHAN_MARK) {
                d = kInfiniteDist;
                break;
            }
            j = L[a].head;
        }
        if (d < kInfiniteDist) {
            if (d < bestDist) {
                bestLink = a0;
                bestDist = d;
            }
            // Stores the distances found, so later orphans of this round can stop early. For a
            // start node two links from the root, d is 3: the node gets 3, its parent 2, and the
            // walk ends at the root, already stamped with 1.
            for (j = L[a0].head; N[j].stamp != g->time; j = L[N[j].parent].head) {
                N[j].stamp = g->time;
                N[j].dist = d--;
            }
        }
    }
    if (bestLink >= 0) {
        N[i].parent = bestLink;
        N[i].stamp = g->time;
        N[i].dist = bestDist + 1;
        return 0;
    }
    // The parent is cleared before the neighbours are handled, so orphans adopted later no longer
    // consider this node.
    N[i].parent = VDK_NO_PARENT;
    for (int32_t a0 = N[i].firstLink; a0 >= 0; a0 = L[a0].next) {
        const int32_t j = L[a0].head;
        const int32_t a = N[j].parent;
        if (InSink(N[j]) != sink || a == VDK_NO_PARENT) continue;
        const int32_t c = sink ? L[a0].capacity : L[L[a0].sister].capacity;
        // This neighbour still has capacity towards the freed node and could claim it again, so it
        // has to be active.
        if (c > 0) {
            Activate(g, j);
        }
        // A neighbour whose parent link leads to i is a child and has just lost its way to the
        // root.
        if (a != VDK_TERMINAL && a != VDK_ORPHAN_MARK && L[a].head == i && PushOrphan(memory, g, j, false) != 0) {
            return VDK_ERR_NOMEM;
        }
    }
    return 0;
}

}  // namespace

extern "C" {

// Wipes the structure without releasing what it held, so a graph in use must go through
// vfvideomskd_Free_Fgraph first. The link count is in single directions: each edge takes two, so
// 10 edges need 20.
int32_t vfvideomskd_Alloc_Fgraph(MMemMgr memory, VDK_FLOWGRAPH* g, int32_t nodeCount, int32_t linkCount) {
    if (g == nullptr) {
        return VDK_ERR_NULL;
    }
    std::memset(g, 0, sizeof *g);
    g->queue0First = g->queue0Last = g->queue1First = g->queue1Last = -1;
    g->nodeCapacity = nodeCount > 0 ? nodeCount : 0;
    g->linkCapacity = linkCount > 0 ? linkCount : 0;
    if (g->nodeCapacity > 0) {
        g->nodes = static_cast<VDK_FLOWNODE*>(AllocZero(memory, sizeof(VDK_FLOWNODE) * static_cast<size_t>(g->nodeCapacity)));
    }
    if (g->linkCapacity > 0) {
        g->links = static_cast<VDK_FLOWLINK*>(AllocZero(memory, sizeof(VDK_FLOWLINK) * static_cast<size_t>(g->linkCapacity)));
    }
    // A count of zero or less legitimately leaves its array null; only a requested array that is
    // null is a failure, and then the other one is released too.
    if ((g->nodeCapacity > 0 && g->nodes == nullptr) || (g->linkCapacity > 0 && g->links == nullptr)) {
        vfvideomskd_Free_Fgraph(memory, g);
        return VDK_ERR_NOMEM;
    }
    return 0;
}

int32_t vfvideomskd_Free_Fgraph(MMemMgr memory, VDK_FLOWGRAPH* g) {
    if (g == nullptr) {
        return 0;
    }
    Free(memory, g->nodes);
    Free(memory, g->links);
    // Orphan cells live inside these blocks, so freeing the chain releases them as well. The link
    // is read before its block goes.
    VDK_ORPHAN* b = g->blocks;
    while (b != nullptr) {
        VDK_ORPHAN* next = b->next;
        Free(memory, b);
        b = next;
    }
    std::memset(g, 0, sizeof *g);
    g->queue0First = g->queue0Last = g->queue1First = g->queue1Last = -1;
    return 0;
}

// Returns consecutive indices from 0, or -1 when the graph is null or full. The list ends are set
// to -1 because 0 is a valid link and node index.
int32_t vfvideomskd_Add_Node(VDK_FLOWGRAPH* g) {
    if (g == nullptr || g->nodeCount >= g->nodeCapacity) {
        return -1;
    }
    const int32_t i = g->nodeCount++;
    VDK_FLOWNODE& n = g->nodes[i];
    std::memset(&n, 0, sizeof n);
    n.firstLink = -1;
    n.parent = VDK_NO_PARENT;
    n.next = -1;
    return i;
}

// Stores an edge as two neighbouring links that name each other as sister, one per direction, and
// puts each at the front of its start node's list. The first edge gets links 0 and 1.
int32_t vfvideomskd_Add_Edge(VDK_FLOWGRAPH* g, int32_t i, int32_t j, int32_t capIJ, int32_t capJI) {
    if (g == nullptr) {
        return VDK_ERR_NULL;
    }
    // Both links must fit: with capacity 4 and 2 in use the edge is accepted, with 3 in use it is
    // refused.
    if (i < 0 || j < 0 || i >= g->nodeCount || j >= g->nodeCount || g->linkCount + 1 >= g->linkCapacity) {
        return VDK_ERR_PARAM;
    }
    const int32_t a = g->linkCount;
    g->linkCount += 2;
    VDK_FLOWLINK& f = g->links[a];
    VDK_FLOWLINK& r = g->links[a + 1];
    f.head = j;
    f.capacity = capIJ;
    f.sister = a + 1;
    f.next = g->nodes[i].firstLink;
    g->nodes[i].firstLink = a;
    r.head = i;
    r.capacity = capJI;
    r.sister = a;
    r.next = g->nodes[j].firstLink;
    g->nodes[j].firstLink = a + 1;
    return 0;
}

// Adds terminal weights to a node. The part that source and sink share can flow straight through
// and is added to the flow, while the difference stays as residual. Weights 7 and 3 add 3 and
// leave 4; a further 0 and 6 add 4 and leave -2.
int32_t vfvideomskd_Set_t_Weight(VDK_FLOWGRAPH* g, int32_t node, int32_t source, int32_t sink) {
    if (g == nullptr) {
        return VDK_ERR_NULL;
    }
    if (node < 0 || node >= g->nodeCount) {
        return VDK_ERR_PARAM;
    }
    VDK_FLOWNODE& n = g->nodes[node];
    const int32_t d = n.residual;
    if (d > 0) {
        source = WrapAdd(source, d);
    } else {
        // Negating through unsigned avoids overflow for the smallest int32.
        sink = WrapAdd(sink, static_cast<int32_t>(0u - static_cast<uint32_t>(d)));
    }
    g->flow = WrapAdd(g->flow, source < sink ? source : sink);
    n.residual = static_cast<int32_t>(static_cast<uint32_t>(source) - static_cast<uint32_t>(sink));
    return 0;
}

// Hands out a cell from the free list and allocates a new block when the list is empty. Cell 0 of
// a block only links the blocks for release, so a block of 128 yields 127 usable cells and the
// minimum is two. The caller must fill in the node.
void* vfvideomskd_NewOrphanCell(MMemMgr memory, VDK_FLOWGRAPH* g) {
    if (g == nullptr) {
        return nullptr;
    }
    if (g->freeCells == nullptr) {
        const int32_t cells = g->blockSize > 1 ? g->blockSize : 2;
        VDK_ORPHAN* block = static_cast<VDK_ORPHAN*>(Alloc(memory, sizeof(VDK_ORPHAN) * static_cast<size_t>(cells)));
        if (block == nullptr) {
            return nullptr;
        }
        block[0].node = -1;
        block[0].next = g->blocks;
        g->blocks = block;
        for (int32_t k = 1; k < cells; ++k) {
            block[k].next = k + 1 < cells ? &block[k + 1] : nullptr;
        }
        g->freeCells = &block[1];
    }
    VDK_ORPHAN* c = g->freeCells;
    g->freeCells = c->next;
    c->next = nullptr;
    return c;
}

int32_t vfvideomskd_SetOrphan(MMemMgr memory, VDK_FLOWGRAPH* g, int32_t node) {
    if (g == nullptr) {
        return VDK_ERR_NULL;
    }
    if (node < 0 || node >= g->nodeCount) {
        return VDK_ERR_PARAM;
    }
    return PushOrphan(memory, g, node, true);
}

// Nodes, edges and terminal weights must be in place before the call. It alternates growth,
// augmentation and adoption until no active node is left. Capacities and residuals are used up in
// place, so a second run continues from the remainder and not from the original weights.
int32_t vfvideomskd_MaxFlow(MMemMgr memory, VDK_FLOWGRAPH* g, int32_t blockSize) {
    if (g == nullptr) {
        return VDK_ERR_NULL;
    }
    if (blockSize > VDK_MAX_FLOW_NODES) {
        return VDK_ERR_GRAPH_SIZE;
    }
    g->blockSize = blockSize > 1 ? blockSize : 1;
    // Dropping the free list forces a fresh block; blocks of an earlier run stay chained in
    // g->blocks until the graph is freed.
    g->freeCells = nullptr;
    g->orphanFirst = g->orphanLast = nullptr;
    if (vfvideomskd_NewOrphanCell(memory, g) == nullptr) {
        return VDK_ERR_NOMEM;
    }
    // The first block is made; its cells all start on the free list.
    VDK_ORPHAN* block = g->blocks;
    const int32_t cells = g->blockSize > 1 ? g->blockSize : 2;
    for (int32_t k = 1; k < cells; ++k) {
        block[k].next = k + 1 < cells ? &block[k + 1] : nullptr;
    }
    g->freeCells = &block[1];
    g->queue0First = g->queue0Last = g->queue1First = g->queue1Last = -1;
    g->time = 0;
    VDK_FLOWNODE* N = g->nodes;
    VDK_FLOWLINK* L = g->links;
    for (int32_t i = 0; i < g->nodeCount; ++i) {
        N[i].next = -1;
        N[i].stamp = g->time;
        N[i].flags = 0;
        // The sign of the residual decides the tree: positive nodes become source roots, negative
        // ones sink roots, and zero leaves the node free to be claimed by growth.
        if (N[i].residual > 0) {
            N[i].parent = VDK_TERMINAL;
            N[i].dist = 1;
            Activate(g, i);
        } else if (N[i].residual < 0) {
            N[i].parent = VDK_TERMINAL;
            N[i].flags = 1;
            N[i].dist = 1;
            Activate(g, i);
        } else {
            N[i].parent = VDK_NO_PARENT;
        }
    }
    // After an augmentation the same node is examined again, as it may touch the other tree in
    // more places.
    int32_t current = -1;
    for (;;) {
        int32_t i = current;
        if (i >= 0) {
            N[i].next = -1;
            // Adoption may have freed the node in the meantime; then the next one is taken from
            // the queue.
            if (N[i].parent == VDK_NO_PARENT) {
                i = -1;
            }
        }
        if (i < 0) {
            i = NextActive(g);
            if (i < 0) {
                break;
            }
        }
        int32_t path = -1;
        const bool sink = InSink(N[i]);
        for (int32_t a = N[i].firstLink; a >= 0; a = L[a].next) {
            const int32_t c = sink ? L[L[a].sister].capacity : L[a].capacity;
            if (c <= 0) continue;
            const int32_t j = L[a].head;
            if (N[j].parent == VDK_NO_PARENT) {
                N[j].flags = sink ? 1 : 0;
                // The parent link must lead from j back to i, which is the sister of the link
                // being followed.
                N[j].parent = L[a].sister;
                N[j].stamp = N[i].stamp;
                N[j].dist = N[i].dist + 1;
                Activate(g, j);
            } else if (InSink(N[j]) != sink) {
                // Augment expects a link from source to sink. Seen from a sink node, a points the
                // other way, so its sister is passed.
                path = sink ? L[a].sister : a;
                // The tree search stops at the first contact; the remaining links are looked at
                // when this node is resumed.
                break;
            } else if (N[j].stamp <= N[i].stamp && N[j].dist > N[i].dist) {
                // Moves j to a shorter route within the same tree, provided its distance is not
                // based on newer information than that of i.
                N[j].parent = L[a].sister;
                N[j].stamp = N[i].stamp;
                N[j].dist = N[i].dist + 1;
            }
        }
        // A new time makes the stored distances count as unconfirmed, which is needed because the
        // augmentation can cut paths to the roots.
        ++g->time;
        if (path < 0) {
            current = -1;
            continue;
        }
        // The self-link makes the node look queued, so Activate will not enqueue it while it is
        // held as current. The mark is removed at the start of the next round.
        N[i].next = i;
        current = i;
        if (Augment(memory, g, path) != 0) {
            return VDK_ERR_NOMEM;
        }
        // Adopt may append further orphans, so the loop runs until the list is empty. The node
        // number is read first, because the cell returns to the free list before Adopt and may be
        // reused by it.
        while (g->orphanFirst != nullptr) {
            VDK_ORPHAN* c = g->orphanFirst;
            g->orphanFirst = c->next;
            if (g->orphanFirst == nullptr) {
                g->orphanLast = nullptr;
            }
            const int32_t node = c->node;
            c->next = g->freeCells;
            g->freeCells = c;
            if (Adopt(memory, g, node) != 0) {
                return VDK_ERR_NOMEM;
            }
        }
    }
    return 0;
}

}  // extern "C"

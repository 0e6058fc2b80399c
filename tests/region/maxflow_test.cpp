// Max-flow solver: terminal weights, small graphs, the node limit and random graphs against a
// plain augmenting-path reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <queue>
#include <vector>

#include "arena_pool.h"
#include "vdk_internal.h"

namespace {

// Builds small flow graphs, runs the solver and checks the total flow and the side of the cut on
// which nodes end up. Graph ties the storage of a VDK_FLOWGRAPH to a scope and frees it through
// the manager that allocated it. Nodes have to be added before the terminal weights and edges that
// name them, and MaxFlow runs last; only then do g.flow and Sink describe the finished cut. The
// random test compares both with ReferenceFlow, which works on its own capacity matrix.
struct Graph {
    MMemMgr memory;
    VDK_FLOWGRAPH g{};
    Graph(MMemMgr m, int32_t nodes, int32_t links) : memory(m) {
        // A fatal gtest check cannot be used in a constructor, so a failed allocation is only
        // recorded here.
        EXPECT_EQ(vfvideomskd_Alloc_Fgraph(m, &g, nodes, links), 0);
    }
    ~Graph() { vfvideomskd_Free_Fgraph(memory, &g); }
    // A node outside the sink tree counts as source side, even if no source capacity reaches it.
    bool Sink(int32_t i) const { return vdk::InSinkTree(&g, i); }
};

TEST(RegionMaxFlow, TerminalWeightsCancelBeforeTheRun) {
    Graph gr(nullptr, 2, 0);
    EXPECT_EQ(vfvideomskd_Add_Node(&gr.g), 0);
    EXPECT_EQ(vfvideomskd_Add_Node(&gr.g), 1);
    EXPECT_EQ(vfvideomskd_Add_Node(&gr.g), -1);  // full
    EXPECT_EQ(gr.g.nodeCount, 2);
    // The part common to both weights passes straight through the node: min(5, 3) = 3 goes to the
    // flow at once and 5 - 3 = 2 stays as source residual. Node 1 adds min(7, 1) = 1, which makes
    // the 4 below.
    ASSERT_EQ(vfvideomskd_Set_t_Weight(&gr.g, 0, 5, 3), 0);
    EXPECT_EQ(gr.g.nodes[0].residual, 2);
    EXPECT_EQ(gr.g.flow, 3);
    ASSERT_EQ(vfvideomskd_Set_t_Weight(&gr.g, 1, 7, 1), 0);
    EXPECT_EQ(vfvideomskd_Set_t_Weight(&gr.g, 2, 1, 1), VDK_ERR_PARAM);
    ASSERT_EQ(vfvideomskd_MaxFlow(nullptr, &gr.g, 2), 0);
    EXPECT_EQ(gr.g.flow, 4);
    EXPECT_FALSE(gr.Sink(0));
    EXPECT_FALSE(gr.Sink(1));
}

TEST(RegionMaxFlow, TwoNodesSplitByTheirEdge) {
    Graph gr(nullptr, 2, 2);
    vfvideomskd_Add_Node(&gr.g);
    vfvideomskd_Add_Node(&gr.g);
    vfvideomskd_Set_t_Weight(&gr.g, 0, 5, 0);
    vfvideomskd_Set_t_Weight(&gr.g, 1, 0, 4);
    // One edge takes two link places, one for each direction, so this call uses up both.
    ASSERT_EQ(vfvideomskd_Add_Edge(&gr.g, 0, 1, 2, 2), 0);
    EXPECT_EQ(vfvideomskd_Add_Edge(&gr.g, 0, 1, 2, 2), VDK_ERR_PARAM);  // no link places left
    EXPECT_EQ(vfvideomskd_Add_Edge(&gr.g, 0, 5, 2, 2), VDK_ERR_PARAM);  // unknown node
    ASSERT_EQ(vfvideomskd_MaxFlow(nullptr, &gr.g, 2), 0);
    // The path allows min(5, 2, 4) = 2. The full edge then separates node 0, with source capacity
    // left, from node 1, with sink capacity left.
    EXPECT_EQ(gr.g.flow, 2);
    EXPECT_FALSE(gr.Sink(0));
    EXPECT_TRUE(gr.Sink(1));
}

TEST(RegionMaxFlow, RefusesMoreThanTheNodeLimitBeforeAllocating) {
    pexlin_test::ArenaPool pool(1 << 16);
    VDK_FLOWGRAPH g{};
    // The graph is empty, so the status below can depend only on the third argument.
    ASSERT_EQ(vfvideomskd_Alloc_Fgraph(pool.manager(), &g, 0, 0), 0);
    const pexlin_test::PoolUsage before = pool.Usage();
    EXPECT_EQ(vfvideomskd_MaxFlow(pool.manager(), &g, VDK_MAX_FLOW_NODES + 1), VDK_ERR_GRAPH_SIZE);
    EXPECT_EQ(pool.Usage(), before);
    EXPECT_EQ(vfvideomskd_MaxFlow(pool.manager(), &g, 1000), 0);
    vfvideomskd_Free_Fgraph(pool.manager(), &g);
    EXPECT_TRUE(pool.AllGivenBack());
}

// Edmonds-Karp on a dense capacity matrix; node n is the source, n + 1 the sink.
int64_t ReferenceFlow(std::vector<std::vector<int64_t>> cap) {
    // The matrix is a copy and is used up as residual capacity. n here includes the two terminals,
    // which hold the last two indices.
    const int n = static_cast<int>(cap.size()), s = n - 2, t = n - 1;
    int64_t flow = 0;
    for (;;) {
        std::vector<int> prev(static_cast<size_t>(n), -1);
        // -1 marks a node as not reached; making the source its own parent keeps the search from
        // entering it again.
        prev[static_cast<size_t>(s)] = s;
        std::queue<int> q;
        q.push(s);
        while (!q.empty() && prev[static_cast<size_t>(t)] < 0) {
            const int u = q.front();
            q.pop();
            for (int v = 0; v < n; ++v) {
                if (prev[static_cast<size_t>(v)] < 0 && cap[static_cast<size_t>(u)][static_cast<size_t>(v)] > 0) {
                    prev[static_cast<size_t>(v)] = u;
                    q.push(v);
                }
            }
        }
        // With no path left to the sink, the flow is the maximum.
        if (prev[static_cast<size_t>(t)] < 0) return flow;
        int64_t b = INT64_MAX;
        for (int v = t; v != s; v = prev[static_cast<size_t>(v)])
            b = std::min(b, cap[static_cast<size_t>(prev[static_cast<size_t>(v)])][static_cast<size_t>(v)]);
        for (int v = t; v != s; v = prev[static_cast<size_t>(v)]) {
            cap[static_cast<size_t>(prev[static_cast<size_t>(v)])][static_cast<size_t>(v)] -= b;
            // Capacity added in the opposite direction lets a later path take back flow that was
            // sent the wrong way.
            cap[static_cast<size_t>(v)][static_cast<size_t>(prev[static_cast<size_t>(v)])] += b;
        }
        flow += b;
    }
}

TEST(RegionMaxFlow, RandomGraphsMatchAReferenceAndTheirCut) {
    // The fixed seed gives the same 60 graphs on every run, so a trial number in a failure message
    // is enough to find the graph again.
    uint32_t seed = 7;
    auto rnd = [&](int32_t m) { return static_cast<int32_t>(RANDOM(&seed) % static_cast<uint32_t>(m)); };
    pexlin_test::ArenaPool pool(1 << 20);
    for (int trial = 0; trial < 60; ++trial) {
        const int n = 2 + rnd(24);
        const int edges = rnd(3 * n + 1);
        std::vector<std::vector<int64_t>> cap(static_cast<size_t>(n + 2), std::vector<int64_t>(static_cast<size_t>(n + 2), 0));
        Graph gr(pool.manager(), n, 2 * edges + 2);
        std::vector<int32_t> src(static_cast<size_t>(n)), snk(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            vfvideomskd_Add_Node(&gr.g);
            // At least a third of the weights are meant to be 0, so that nodes without a source or
            // sink link occur too.
            src[static_cast<size_t>(i)] = rnd(3) == 0 ? 0 : rnd(50);
            snk[static_cast<size_t>(i)] = rnd(3) == 0 ? 0 : rnd(50);
            vfvideomskd_Set_t_Weight(&gr.g, i, src[static_cast<size_t>(i)], snk[static_cast<size_t>(i)]);
            cap[static_cast<size_t>(n)][static_cast<size_t>(i)] += src[static_cast<size_t>(i)];
            cap[static_cast<size_t>(i)][static_cast<size_t>(n + 1)] += snk[static_cast<size_t>(i)];
        }
        struct E {
            int a, b;
            int32_t ab, ba;
        };
        std::vector<E> list;
        for (int e = 0; e < edges; ++e) {
            const int a = rnd(n), b = rnd(n);
            if (a == b) continue;
            const E ed{a, b, rnd(40), rnd(40)};
            ASSERT_EQ(vfvideomskd_Add_Edge(&gr.g, a, b, ed.ab, ed.ba), 0);
            // The same pair can be drawn more than once. The solver gets separate edges, while the
            // matrix has to add their capacities up.
            cap[static_cast<size_t>(a)][static_cast<size_t>(b)] += ed.ab;
            cap[static_cast<size_t>(b)][static_cast<size_t>(a)] += ed.ba;
            list.push_back(ed);
        }
        ASSERT_EQ(vfvideomskd_MaxFlow(pool.manager(), &gr.g, n), 0);
        const int64_t expect = ReferenceFlow(cap);
        EXPECT_EQ(gr.g.flow, expect) << "trial " << trial;
        // The cut that the labels give carries exactly the flow.
        int64_t cut = 0;
        // A node on the sink side cuts its source link, and one on the source side cuts its sink
        // link. The full weights are right although the solver cancels the common part: a
        // source-side node with 5 and 3 adds 3, which the flow already contains.
        for (int i = 0; i < n; ++i) {
            if (gr.Sink(i)) cut += src[static_cast<size_t>(i)];
            else cut += snk[static_cast<size_t>(i)];
        }
        for (const E& e : list) {
            if (!gr.Sink(e.a) && gr.Sink(e.b)) cut += e.ab;
            if (gr.Sink(e.a) && !gr.Sink(e.b)) cut += e.ba;
        }
        // No cut can carry less than the flow, so equality shows that the flow is maximal and that
        // the labels mark a minimum cut.
        EXPECT_EQ(cut, expect) << "trial " << trial;

    }
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(RegionMaxFlow, GridWithOrphanBlocksOfOneCell) {
    // Block size 1 makes every orphan take a new block; the run still ends and frees them.
    const int w = 12, h = 9;
    pexlin_test::ArenaPool pool(1 << 20);
    {
        // The inner scope frees the graph before the pool is checked. Each cell adds at most two
        // edges, right and down, at two link places each, hence 4 * w * h.
        Graph gr(pool.manager(), w * h, 4 * w * h);
        for (int i = 0; i < w * h; ++i) {
            vfvideomskd_Add_Node(&gr.g);
            const int x = i % w;
            vfvideomskd_Set_t_Weight(&gr.g, i, x < 3 ? 100 : 0, x >= w - 3 ? 100 : 0);
        }
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Edges from column 6 to column 7 carry 1 and the others 9, so each row can pass
                // just 1 across: the flow is h = 9 and the cut lies between those columns.
                if (x + 1 < w) vfvideomskd_Add_Edge(&gr.g, y * w + x, y * w + x + 1, x == 6 ? 1 : 9, x == 6 ? 1 : 9);
                if (y + 1 < h) vfvideomskd_Add_Edge(&gr.g, y * w + x, (y + 1) * w + x, 9, 9);
            }
        ASSERT_EQ(vfvideomskd_MaxFlow(pool.manager(), &gr.g, 1), 0);
        EXPECT_EQ(gr.g.flow, h);
        for (int y = 0; y < h; ++y) {
            EXPECT_FALSE(gr.Sink(y * w + 6));
            EXPECT_TRUE(gr.Sink(y * w + 7));
        }
    }
    EXPECT_TRUE(pool.AllGivenBack());
}

}  // namespace

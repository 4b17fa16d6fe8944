.pragma library

// The row work of RecoveryCategoryList: turning delivered category rows into
// tree nodes and bringing the list's row model to the visible nodes. It runs
// on thousands of rows several times a second, so it lives here as plain
// script, away from the component's property look-ups.

function text(value) {
    return value === undefined || value === null ? "" : String(value)
}

function integer(value) {
    if (typeof value === "number" && (value | 0) === value)
        return value
    const number = Number(value)
    return Number.isFinite(number) ? Math.trunc(number) : 0
}

// A text as delivered, a missing one as empty text; anything else is left
// for the full comparison.
function given(value) {
    return value === undefined || value === null ? "" : value
}

function newMap() {
    return Object.create(null)
}

// The node id of a row: the JSON text of [namespace, kind, category, key].
// Ids are remembered per namespace, kind and category, so a refresh of
// thousands of rows does not format them all again.
function nodeId(cache, namespace, kind, category, key) {
    const byKind = cache[namespace] || (cache[namespace] = newMap())
    const byCategory = byKind[kind] || (byKind[kind] = newMap())
    const byKey = byCategory[category] || (byCategory[category] = newMap())
    let id = byKey[key]
    if (id === undefined)
        id = byKey[key] = JSON.stringify([namespace, kind, category, key])
    return id
}

// Nodes in input order with their parents found through a stack of
// ancestors. A row repeating an identity already seen is left out: two rows
// with one identity would break the row matching. The node objects of
// `previous` (the last build's id map) are filled again rather than made
// anew, which spares the collector thousands of objects per refresh.
function buildNodes(rows, namespace, collapsed, untitled, cache, previous) {
    const nodes = []
    const byId = newMap()
    const count = rows ? rows.length || 0 : 0
    const shift = count > 0 && text((rows[0] || {}).key) === ""
    const ancestors = []
    for (let i = 0; i < count; ++i) {
        const row = rows[i] || {}
        const key = text(row.key)
        const kind = text(row.kind)
        const category = text(row.category)
        const id = nodeId(cache, namespace, kind, category, key)
        if (byId[id] !== undefined)
            continue
        const depth = integer(row.depth) + (shift && key !== "" ? 1 : 0)
        while (ancestors.length > 0 && ancestors[ancestors.length - 1].depth >= depth)
            ancestors.pop()
        const parent = ancestors.length > 0 ? ancestors[ancestors.length - 1] : null
        if (parent)
            parent.hasChildren = true
        const title = row.title || row.name
        const node = previous && previous[id] !== undefined ? previous[id] : {}
        node.nodeId = id
        node.sourceKey = key
        node.nodeKind = kind
        node.typeCategory = category
        node.title = title ? String(title) : untitled
        node.depth = depth
        node.fileCount = integer(row.count)
        node.nodeState = integer(row.state)
        node.parentId = parent ? parent.nodeId : ""
        node.hasChildren = false
        node.isExpanded = collapsed[id] !== true
        node.hidden = !!parent && (parent.hidden || !parent.isExpanded)
        node.givenDepth = row.depth
        node.input = i
        ancestors.push(node)
        nodes.push(node)
        byId[id] = node
    }
    return { nodes: nodes, byId: byId }
}

// When every row keeps its identity and depth in its place, the tree stands
// as it is and only titles, counts and states can differ: those are written
// into the nodes. Returns the number of changed nodes, or -1 when the shape
// differs (the nodes then await a full rebuild).
function refreshInPlace(rows, nodes, untitled) {
    const count = rows ? rows.length || 0 : 0
    if (count === 0 || count !== nodes.length)
        return -1
    let changed = 0
    for (let i = 0; i < count; ++i) {
        const row = rows[i]
        const node = nodes[i]
        if (!row || node.input !== i || given(row.key) !== node.sourceKey || given(row.kind) !== node.nodeKind
                || given(row.category) !== node.typeCategory || row.depth !== node.givenDepth)
            return -1
        const delivered = row.title || row.name
        const title = delivered ? String(delivered) : untitled
        const fileCount = integer(row.count)
        const nodeState = integer(row.state)
        if (title === node.title && fileCount === node.fileCount && nodeState === node.nodeState)
            continue
        node.title = title
        node.fileCount = fileCount
        node.nodeState = nodeState
        ++changed
    }
    return changed
}

// Brings the row model from the `current` row ids (each id's row in
// `currentIndex`) to the `desired` nodes (the visible ones of `byId`):
// removals from the last row up in runs, then one walk that moves up or
// inserts what is out of place. The model's rows carry the node id only.
// Returns whether any row was removed, moved or inserted.
function sync(model, current, currentIndex, desired, byId) {
    const wanted = id => byId[id] !== undefined && !byId[id].hidden
    let structural = false
    let runEnd = current.length
    for (let i = current.length - 1; i >= -1; --i) {
        if (i >= 0 && !wanted(current[i]))
            continue
        if (runEnd > i + 1) {
            model.remove(i + 1, runEnd - i - 1)
            structural = true
        }
        runEnd = i
    }
    const kept = structural ? current.filter(wanted) : current

    // Rows above the walk are final; the kept rows still waiting sit below
    // it in their old order, so a waiting row's place is the walk position
    // plus the waiting rows before it (a Fenwick count).
    let position = currentIndex
    if (structural) {
        position = newMap()
        for (let p = 0; p < kept.length; ++p)
            position[kept[p]] = p
    }
    const waiting = fenwickOfOnes(kept.length)
    const placed = new Uint8Array(kept.length)
    let front = 0
    let i = 0
    while (i < desired.length) {
        while (front < kept.length && placed[front])
            ++front
        const id = desired[i].nodeId
        const p = front < kept.length && kept[front] === id ? front : position[id]
        if (p !== undefined) {
            if (p !== front) {
                model.move(i + fenwickPrefix(waiting, p), i, 1)
                structural = true
            }
            placed[p] = 1
            fenwickAdd(waiting, p, -1)
            ++i
            continue
        }
        let end = i + 1
        while (end < desired.length && position[desired[end].nodeId] === undefined)
            ++end
        const added = []
        for (let k = i; k < end; ++k)
            added.push({ nodeId: desired[k].nodeId })
        model.insert(i, added)
        structural = true
        i = end
    }
    return structural
}

function indexById(nodes) {
    const index = newMap()
    for (let i = 0; i < nodes.length; ++i)
        index[nodes[i].nodeId] = i
    return index
}

function idsOf(nodes) {
    const ids = new Array(nodes.length)
    for (let i = 0; i < nodes.length; ++i)
        ids[i] = nodes[i].nodeId
    return ids
}

function fenwickOfOnes(size) {
    const tree = new Int32Array(size + 1)
    for (let k = 1; k <= size; ++k)
        tree[k] = k & -k
    return tree
}

function fenwickAdd(tree, position, delta) {
    for (let k = position + 1; k < tree.length; k += k & -k)
        tree[k] += delta
}

// The sum over the positions before `position`.
function fenwickPrefix(tree, position) {
    let sum = 0
    for (let k = position; k > 0; k -= k & -k)
        sum += tree[k]
    return sum
}

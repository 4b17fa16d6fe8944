.pragma library

// The panels' comparable form of a path, the same as the cleanup controller's
// path key: "." segments, doubled and trailing separators collapsed, ".."
// resolved. Letter case and backslashes are kept, since on Linux they make
// different names: "/d/Photos" and "/d/photos" are two places.
function key(path) {
    const text = path === undefined || path === null ? "" : String(path)
    if (text === "")
        return ""
    const absolute = text.charAt(0) === "/"
    const parts = []
    const segments = text.split("/")
    for (let i = 0; i < segments.length; ++i) {
        const part = segments[i]
        if (part === "" || part === ".")
            continue
        if (part === "..") {
            if (parts.length > 0 && parts[parts.length - 1] !== "..")
                parts.pop()
            else if (!absolute)
                parts.push("..")
            continue
        }
        parts.push(part)
    }
    const joined = parts.join("/")
    if (absolute)
        return "/" + joined
    return joined === "" ? "." : joined
}

function same(a, b) {
    return key(a) === key(b)
}

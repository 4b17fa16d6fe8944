import QtQuick
import QtTest
import Ostrevo

TestCase {
    id: testCase
    name: "Animations"
    width: 400
    height: 300
    when: windowShown
    visible: true

    Item { id: page; width: 400; height: 300 }

    Component { id: scanComponent; ScanAnimation {} }
    Component { id: cleanComponent; CleanAnimation {} }
    Component { id: blocksComponent; ProgressBlocks {} }
    Component { id: stopComponent; StopScanAnimation {} }
    Component { id: loadComponent; LoadStateAnimation {} }

    function cleanup() {
        Theme.reducedMotion = false
        page.visible = true
    }

    function test_runConditions_data() {
        return [
            { tag: "scan", component: scanComponent, motion: "scan.motion" },
            { tag: "clean", component: cleanComponent, motion: "cleanup.motion" },
            { tag: "stop", component: stopComponent, motion: "stopScan.motion" },
            { tag: "load", component: loadComponent, motion: "loadState.motion" },
        ]
    }
    function test_runConditions(data) {
        const item = createTemporaryObject(data.component, page)
        const motion = findChild(item, data.motion)
        compare(motion.running, false)
        item.running = true
        compare(motion.running, true)
        Theme.reducedMotion = true
        compare(motion.running, false)
        Theme.reducedMotion = false
        compare(motion.running, true)
        page.visible = false
        compare(motion.running, false)
        page.visible = true
        compare(motion.running, true)
    }

    function test_scanPausedAndComplete() {
        const scan = createTemporaryObject(scanComponent, page, { running: true })
        const motion = findChild(scan, "scan.motion")
        // Paused, the glyph stands still: no frame is drawn for it.
        scan.paused = true
        compare(motion.running, false)
        compare(scan.animating, false)
        scan.paused = false
        compare(motion.running, true)
        scan.complete = true
        compare(motion.running, false)
        compare(findChild(scan, "scan.lens").visible, false)
        compare(findChild(scan, "scan.badge").visible, true)
    }

    function test_scanRestingPose() {
        Theme.reducedMotion = true
        const scan = createTemporaryObject(scanComponent, page, { running: true, width: 32, height: 32 })
        const lens = findChild(scan, "scan.lens")
        compare(lens.x, 8)
        compare(lens.y, 2)
        const badge = findChild(scan, "scan.badge")
        compare(badge.x + badge.width, 32)
    }

    function test_cleanAt32() {
        const clean = createTemporaryObject(cleanComponent, page, { width: 32, height: 32 })
        const picture = findChild(clean, "cleanup.picture")
        fuzzyCompare(picture.scale, 32 / 36, 1e-6)
        const brush = findChild(clean, "cleanup.brush")
        compare(brush.x, 13)
        compare(brush.y, 2)
        compare(brush.transform[0].angle, -7.5)
        compare(findChild(clean, "cleanup.trace").opacity, 0.25)
    }

    function test_cleanKeepsItsPoseWhenStopped() {
        const clean = createTemporaryObject(cleanComponent, page, { running: true })
        tryVerify(function() { return clean.sweep !== 0.5 })
        clean.running = false
        const held = clean.sweep
        wait(50)
        compare(clean.sweep, held)
        compare(findChild(clean, "cleanup.trace").opacity, 0.25)
    }

    function test_blocks() {
        const blocks = createTemporaryObject(blocksComponent, page, { width: 0 })
        const row = findChild(blocks, "progressBlocks.row")
        wait(0)
        compare(blocks.animating, false)
        blocks.width = 200
        tryCompare(blocks, "animating", true)
        Theme.reducedMotion = true
        tryCompare(blocks, "animating", false)
        compare(row.x, (200 - 76) / 2)
        compare(row.width, 76)
        Theme.reducedMotion = false
        tryCompare(blocks, "animating", true)
        // A new width restarts the motion once layout has settled.
        blocks.width = 300
        blocks.width = 320
        compare(blocks.animating, true)
        tryVerify(function() { return blocks.animating && row.x < 0 || row.x > 0 })
        blocks.running = false
        tryCompare(blocks, "animating", false)
        compare(row.x, (320 - 76) / 2)
    }

    function test_loadStateAt48() {
        const load = createTemporaryObject(loadComponent, page, { width: 48, height: 48 })
        const ring = findChild(load, "loadState.ring")
        fuzzyCompare(ring.scale, 48 / 36, 1e-6)
        compare(ring.x + ring.width / 2, 24)
        compare(ring.y + ring.height / 2, 24)
        // The ring turns about its own centre, which is the drive's.
        compare(ring.transformOrigin, Item.Center)
    }
}

#!/usr/bin/python3
"""scripts/i18n-catalogue.py missing finds texts glued from pieces in a
source tree: a translated text joined with + or +=, and keys that are only
placeholders and punctuation or a head waiting for more. Whole sentences
with placeholders, blocks of markup and counts with %n pass."""
import os
import subprocess
import sys
import tempfile

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..', 'scripts', 'i18n-catalogue.py')

CPP = r'''
#include "app/common/Translation.h"
QString a(const QString& e) { return trVemtra("无法读取扫描状态文件：") + e; }
QString b(QString m) { m += trVemtra("已有结果已保留。"); return m; }
QString c(int n) { return trVemtra("发现 %n 个文件", n); }
QString d(const QString& e) { return trVemtra("无法读取扫描状态文件：%1").arg(e); }
QString e(QString html) { html += trVemtra("<p class='empty'>此页没有可显示的文本内容。</p>"); return html; }
QString f(const QString& x, const QString& y) { return trVemtra("%1，%2").arg(x, y); }
'''
HEADER = r'''
inline QString trVemtra(const char* sourceText) { return QCoreApplication::translate("Vemtra", sourceText); }
'''
QML = r'''
import QtQuick
Text {
    text: qsTr("选择 ") + name
    property string size: qsTr("目标磁盘可用空间：%1").arg(free)
    property string tail: (open ? qsTr("收拢 ") : qsTr("展开 ")) + title
}
'''


def main():
    with tempfile.TemporaryDirectory() as root:
        for folder, name, text in (('app', 'x.cpp', CPP), ('app', 'Translation.h', HEADER), ('qml', 'y.qml', QML)):
            os.makedirs(os.path.join(root, folder), exist_ok=True)
            with open(os.path.join(root, folder, name), 'w', encoding='utf-8') as f:
                f.write(text)
        run = subprocess.run(['/usr/bin/python3', SCRIPT, '--sources', root, 'missing'],
                             capture_output=True, text=True)
    lines = [line for line in run.stdout.splitlines() if not line.split('\t')[1:2] == ['missing']]
    glued = sorted(line.split('\t')[1] for line in lines if line.startswith('glued\t'))
    pieces = sorted(line.split('\t')[1] for line in lines if line.startswith('pieces\t'))
    expected_glued = ['app/x.cpp:3', 'app/x.cpp:4', 'qml/y.qml:4']
    expected_pieces = ['"%1，%2"', '"选择 "', '"收拢 "', '"展开 "', '"无法读取扫描状态文件："']
    faults = []
    if run.returncode != 1:
        faults.append(f'exit status {run.returncode}, expected 1')
    if glued != expected_glued:
        faults.append(f'glued {glued}, expected {expected_glued}')
    if pieces != sorted(expected_pieces):
        faults.append(f'pieces {pieces}, expected {sorted(expected_pieces)}')
    for fault in faults:
        print(fault)
    print(run.stdout, file=sys.stderr)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())

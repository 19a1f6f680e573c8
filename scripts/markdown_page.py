#!/usr/bin/env python3
"""markdown_page.py MARKDOWN OUT.html --title TEXT [--image NAME=PNG]... [--link FROM=TO]...

One self-contained HTML page from a Markdown file (cmark-gfm with tables):
each image named NAME is carried inside the page as a data URI, and each
relative link that starts with FROM is rewritten to start with TO instead
(an empty TO drops the link and keeps its text). A relative link left
pointing at a .md file becomes .html. @VERSION@ in the text becomes
--version. Exits 1 with one line when an image is missing from the page.
"""
import argparse
import base64
import re
import subprocess
import sys

STYLE = (
    "body{font-family:sans-serif;max-width:52em;margin:2em auto;padding:0 1em;line-height:1.45}"
    "table{border-collapse:collapse}td,th{border:1px solid #bbb;padding:.3em .6em;vertical-align:top}"
    "img{max-width:100%}code{background:#f2f2f2}pre{background:#f2f2f2;padding:.6em;overflow-x:auto}"
    "pre code{background:none}"
)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("markdown")
    parser.add_argument("out")
    parser.add_argument("--title", required=True)
    parser.add_argument("--version", default="")
    parser.add_argument("--image", action="append", default=[])
    parser.add_argument("--link", action="append", default=[])
    args = parser.parse_args()

    text = open(args.markdown, encoding="utf-8").read().replace("@VERSION@", args.version)
    body = subprocess.run(["cmark-gfm", "--extension", "table"], input=text, check=True,
                          capture_output=True, text=True).stdout

    for image in args.image:
        name, png = image.split("=", 1)
        if 'src="%s"' % name not in body:
            sys.exit("%s: the page no longer shows %s" % (args.markdown, name))
        data = "data:image/png;base64," + base64.b64encode(open(png, "rb").read()).decode()
        body = body.replace('src="%s"' % name, 'src="%s"' % data)

    links = [tuple(item.split("=", 1)) for item in args.link]

    def relink(match):
        target, label = match.group(1), match.group(2)
        if re.match(r"^[a-z]+:|^#", target):
            return match.group(0)
        for old, new in links:
            if target.startswith(old):
                if not new:
                    return label
                target = new + target[len(old):]
                break
        target = re.sub(r"\.md(#|$)", r".html\1", target)
        return '<a href="%s">%s</a>' % (target, label)

    body = re.sub(r'<a href="([^"]*)">(.*?)</a>', relink, body, flags=re.S)
    with open(args.out, "w", encoding="utf-8") as out:
        out.write('<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n'
                  "<title>%s</title>\n<style>%s</style>\n</head>\n<body>\n%s</body>\n</html>\n"
                  % (args.title, STYLE, body))


if __name__ == "__main__":
    main()

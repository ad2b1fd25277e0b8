#!/usr/bin/env python3
"""Writes the SVG sources of every game image into game/assets/src/.

One palette and one set of effects (neon glow, ice gradients) for the whole
game: an arcade table on dark ice, cyan for the computer/guest side, magenta
for the player/host side, gold for tickets. Each image is drawn in the units
the screens place it in and rendered at the pixel size listed in SIZES, so
that the drawn size (pixels x scale) matches the body or layout box it shows.

Run through generate.sh, which renders the PNGs with rsvg-convert.
"""
import os
import sys

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")

DEEP = "#060a1c"
NAVY = "#0e1a4a"
NAVY2 = "#16286b"
ICE = "#d8f4ff"
CYAN = "#27dcff"
MAGENTA = "#ff3d9e"
GOLD = "#ffcf3a"
WHITE = "#ffffff"
FONT = "DejaVu Sans"

DEFS = f"""
<defs>
  <filter id="glow" x="-50%" y="-50%" width="200%" height="200%">
    <feGaussianBlur stdDeviation="3" result="b"/>
    <feMerge><feMergeNode in="b"/><feMergeNode in="SourceGraphic"/></feMerge>
  </filter>
  <filter id="softglow" x="-50%" y="-50%" width="200%" height="200%">
    <feGaussianBlur stdDeviation="6" result="b"/>
    <feMerge><feMergeNode in="b"/><feMergeNode in="SourceGraphic"/></feMerge>
  </filter>
  <filter id="blur8" x="-50%" y="-50%" width="200%" height="200%">
    <feGaussianBlur stdDeviation="8"/>
  </filter>
  <linearGradient id="btnCyan" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="#2a4fb8"/><stop offset="1" stop-color="#0c1a52"/>
  </linearGradient>
  <linearGradient id="btnCyanOn" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="#3fe6ff"/><stop offset="1" stop-color="#1187c9"/>
  </linearGradient>
  <linearGradient id="btnMagenta" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="#b3257a"/><stop offset="1" stop-color="#4a0b3a"/>
  </linearGradient>
  <linearGradient id="btnMagentaOn" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="#ff6cbd"/><stop offset="1" stop-color="#c31d7a"/>
  </linearGradient>
  <linearGradient id="btnGold" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="#ffe07a"/><stop offset="1" stop-color="#d98a00"/>
  </linearGradient>
  <linearGradient id="btnGoldOn" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="#fff2b8"/><stop offset="1" stop-color="#ffb020"/>
  </linearGradient>
  <linearGradient id="panel" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="#14245f" stop-opacity="0.95"/>
    <stop offset="1" stop-color="#070d2b" stop-opacity="0.95"/>
  </linearGradient>
  <linearGradient id="iceField" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="#cfefff"/><stop offset="0.5" stop-color="#f4fcff"/>
    <stop offset="1" stop-color="#cfefff"/>
  </linearGradient>
  <radialGradient id="rink" cx="0.5" cy="0.5" r="0.75">
    <stop offset="0" stop-color="#1d3188"/><stop offset="0.6" stop-color="#0d1749"/>
    <stop offset="1" stop-color="{DEEP}"/>
  </radialGradient>
  <pattern id="grid" width="20" height="20" patternUnits="userSpaceOnUse">
    <path d="M20 0H0V20" fill="none" stroke="{CYAN}" stroke-opacity="0.10" stroke-width="1"/>
  </pattern>
  <pattern id="holes" width="13" height="13" patternUnits="userSpaceOnUse">
    <circle cx="6.5" cy="6.5" r="1.1" fill="#7fb6d6" fill-opacity="0.35"/>
  </pattern>
</defs>
"""


def svg(w, h, body, view=None, stretch=False):
    vb = view or (w, h)
    par = ' preserveAspectRatio="none"' if stretch else ""
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" '
            f'viewBox="0 0 {vb[0]} {vb[1]}"{par}>{DEFS}{body}</svg>\n')


def text(x, y, s, size, fill=WHITE, weight="bold", anchor="middle", extra=""):
    # y is the middle of the capitals: the baseline sits 0.36 em below it.
    return (f'<text x="{x}" y="{y + 0.36 * size:.2f}" font-family="{FONT}" font-size="{size}" '
            f'font-weight="{weight}" fill="{fill}" text-anchor="{anchor}" {extra}>{s}</text>')


def neon_text(x, y, s, size, color, anchor="middle"):
    return (text(x, y, s, size, fill=color, anchor=anchor, extra='filter="url(#softglow)"') +
            text(x, y, s, size, fill=WHITE, anchor=anchor, extra='fill-opacity="0.85"'))


def button(w, h, label, scheme, pressed, size=None, sub=None):
    """A rounded neon button filling w x h pixels; pressed ones glow brighter and sit lower."""
    grad = {"cyan": "btnCyan", "magenta": "btnMagenta", "gold": "btnGold"}[scheme]
    edge = {"cyan": CYAN, "magenta": MAGENTA, "gold": GOLD}[scheme]
    if pressed:
        grad += "On"
    m = max(4, h * 0.08)
    r = (h - 2 * m) * 0.45
    dy = h * 0.03 if pressed else 0
    size = size or h * 0.36
    ink = DEEP if (pressed or scheme == "gold") else WHITE
    body = (f'<rect x="{m}" y="{m + dy}" width="{w - 2 * m}" height="{h - 2 * m}" rx="{r}" '
            f'fill="url(#{grad})" stroke="{edge}" stroke-width="{max(2, h * 0.04)}" filter="url(#glow)"/>'
            f'<rect x="{m * 1.8}" y="{m * 1.6 + dy}" width="{w - 3.6 * m}" height="{(h - 2 * m) * 0.38}" '
            f'rx="{r * 0.8}" fill="{WHITE}" fill-opacity="{0.22 if pressed else 0.12}"/>')
    cy = h / 2 + dy - (h * 0.09 if sub else 0)
    body += text(w / 2, cy, label, size, fill=ink)
    if sub:
        body += text(w / 2, cy + size * 0.95, sub, size * 0.45, fill=ink, weight="normal",
                     extra='fill-opacity="0.8"')
    return svg(w, h, body)


def sphere(w, color, dark):
    c = w / 2
    r = w * 0.36
    return svg(w, w, f"""
<radialGradient id="s" cx="0.38" cy="0.35" r="0.7">
  <stop offset="0" stop-color="{WHITE}"/><stop offset="0.25" stop-color="{color}"/>
  <stop offset="1" stop-color="{dark}"/></radialGradient>
<circle cx="{c}" cy="{c}" r="{r + 6}" fill="{color}" fill-opacity="0.45" filter="url(#blur8)"/>
<circle cx="{c}" cy="{c}" r="{r}" fill="url(#s)" stroke="{WHITE}" stroke-opacity="0.7" stroke-width="2"/>
""")


def paddle(w, color, dark):
    c = w / 2
    return svg(w, w, f"""
<radialGradient id="p" cx="0.4" cy="0.35" r="0.75">
  <stop offset="0" stop-color="{color}"/><stop offset="1" stop-color="{dark}"/></radialGradient>
<radialGradient id="k" cx="0.35" cy="0.3" r="0.8">
  <stop offset="0" stop-color="{WHITE}"/><stop offset="0.35" stop-color="{color}"/>
  <stop offset="1" stop-color="{dark}"/></radialGradient>
<circle cx="{c}" cy="{c + 4}" r="{c - 4}" fill="#000" fill-opacity="0.35" filter="url(#blur8)"/>
<circle cx="{c}" cy="{c}" r="{c - 3}" fill="url(#p)" stroke="{WHITE}" stroke-width="4" stroke-opacity="0.85"/>
<circle cx="{c}" cy="{c}" r="{c * 0.78}" fill="none" stroke="{color}" stroke-width="6" filter="url(#glow)"/>
<circle cx="{c}" cy="{c}" r="{c * 0.62}" fill="{dark}" fill-opacity="0.55"/>
<circle cx="{c}" cy="{c}" r="{c * 0.42}" fill="url(#k)" stroke="{WHITE}" stroke-opacity="0.6" stroke-width="3"/>
<ellipse cx="{c * 0.82}" cy="{c * 0.72}" rx="{c * 0.16}" ry="{c * 0.09}" fill="{WHITE}" fill-opacity="0.7"/>
""")


def puck(w):
    c = w / 2
    return svg(w, w, f"""
<radialGradient id="pk" cx="0.4" cy="0.35" r="0.8">
  <stop offset="0" stop-color="#3a3f55"/><stop offset="1" stop-color="#0a0c16"/></radialGradient>
<circle cx="{c}" cy="{c}" r="{c - 2}" fill="url(#pk)" stroke="{GOLD}" stroke-width="4" filter="url(#glow)"/>
<circle cx="{c}" cy="{c}" r="{c * 0.62}" fill="none" stroke="{GOLD}" stroke-opacity="0.7" stroke-width="2"/>
<path d="M{c - 10} {c}h20M{c} {c - 10}v20" stroke="{GOLD}" stroke-opacity="0.5" stroke-width="2"/>
""")


def bg():
    # Drawn at twice its size over the whole screen, and at 100 times on the room
    # and lobby screens, where only the few pixels about its centre show: those
    # stay one flat colour (no grid line or mark passes near the centre).
    stars = "".join(f'<circle cx="{x}" cy="{y}" r="{r}" fill="{ICE}" fill-opacity="{o}"/>'
                    for x, y, r, o in [(20, 30, 0.8, 0.6), (130, 18, 0.6, 0.5), (145, 200, 0.8, 0.5),
                                       (12, 170, 0.6, 0.4), (90, 225, 0.7, 0.5), (60, 12, 0.5, 0.4)])
    return svg(160, 240, f"""
<rect width="160" height="240" fill="url(#rink)"/>
<rect width="160" height="240" fill="url(#grid)" transform="translate(10 10)"/>
<circle cx="80" cy="120" r="12" fill="#1d3188"/>
<circle cx="80" cy="120" r="34" fill="none" stroke="{CYAN}" stroke-opacity="0.22" stroke-width="1.5"/>
<path d="M0 120H46M114 120H160" stroke="{MAGENTA}" stroke-opacity="0.3" stroke-width="1.5"/>
{stars}
""")


def border():
    return svg(640, 960, f"""
<rect x="14" y="14" width="612" height="932" rx="40" fill="none" stroke="{CYAN}" stroke-width="8" filter="url(#softglow)"/>
<rect x="30" y="30" width="580" height="900" rx="30" fill="none" stroke="{CYAN}" stroke-opacity="0.35" stroke-width="3"/>
<path d="M14 120V54A40 40 0 0 1 54 14H120M520 14H586A40 40 0 0 1 626 54V120M626 840V906A40 40 0 0 1 586 946H520M120 946H54A40 40 0 0 1 14 906V840"
      fill="none" stroke="{MAGENTA}" stroke-width="10" stroke-linecap="round" filter="url(#glow)"/>
""")


# The table is drawn at 0.8 of its size centred on (155, 240): content x = 155 + (u - 208) * 0.8,
# content y = v * 0.8, so u = (x - 155) * 1.25 + 208 and v = y * 1.25.
def tu(x):
    return (x - 155) * 1.25 + 208


def tv(y):
    return y * 1.25


def table():
    fl, fr = tu(35), tu(295)  # playing field between the side walls
    ml, mr = tu(115), tu(213)  # goal mouth between the blocks
    blk = tv(25)  # visible depth of the corner blocks
    bb = tv(450)
    mid = tv(240)
    cx = (fl + fr) / 2
    return svg(416, 600, f"""
<linearGradient id="rail" x1="0" y1="0" x2="1" y2="0">
  <stop offset="0" stop-color="#0a1238"/><stop offset="1" stop-color="#1b2c78"/></linearGradient>
<rect width="416" height="600" fill="url(#rail)"/>
<rect x="{fl}" y="0" width="{fr - fl}" height="600" fill="url(#iceField)"/>
<rect x="{fl}" y="0" width="{fr - fl}" height="600" fill="url(#holes)"/>
<path d="M{fl} {mid}H{fr}" stroke="{MAGENTA}" stroke-width="5" stroke-opacity="0.85"/>
<circle cx="{cx}" cy="{mid}" r="62" fill="none" stroke="{MAGENTA}" stroke-width="4" stroke-opacity="0.8"/>
<circle cx="{cx}" cy="{mid}" r="9" fill="{MAGENTA}" fill-opacity="0.85"/>
<path d="M{ml} {blk}A{(mr - ml) / 2} {(mr - ml) / 2} 0 0 0 {mr} {blk}" fill="{CYAN}" fill-opacity="0.18" stroke="{CYAN}" stroke-width="4"/>
<path d="M{ml} {bb}A{(mr - ml) / 2} {(mr - ml) / 2} 0 0 1 {mr} {bb}" fill="{CYAN}" fill-opacity="0.18" stroke="{CYAN}" stroke-width="4"/>
<path d="M{fl} {tv(120)}H{fr}M{fl} {tv(360)}H{fr}" stroke="{CYAN}" stroke-width="3" stroke-opacity="0.45" stroke-dasharray="14 10"/>
<rect x="{tu(35)}" y="0" width="{tu(115) - tu(35)}" height="{blk}" fill="url(#btnCyan)" stroke="{CYAN}" stroke-width="3"/>
<rect x="{tu(213)}" y="0" width="{tu(293) - tu(213)}" height="{blk}" fill="url(#btnCyan)" stroke="{CYAN}" stroke-width="3"/>
<rect x="{tu(35)}" y="{bb + 6}" width="{tu(115) - tu(35)}" height="{600 - bb}" fill="url(#btnMagenta)" stroke="{MAGENTA}" stroke-width="3"/>
<rect x="{tu(213)}" y="{bb + 6}" width="{tu(293) - tu(213)}" height="{600 - bb}" fill="url(#btnMagenta)" stroke="{MAGENTA}" stroke-width="3"/>
<rect x="{ml}" y="0" width="{mr - ml}" height="5" fill="{DEEP}"/>
<rect x="{ml}" y="595" width="{mr - ml}" height="5" fill="{DEEP}"/>
""")


def table_overlay():
    fl, fr = tu(35), tu(295)
    return svg(416, 600, f"""
<linearGradient id="gloss" x1="0" y1="0" x2="1" y2="1">
  <stop offset="0" stop-color="{WHITE}" stop-opacity="0.10"/><stop offset="0.5" stop-color="{WHITE}" stop-opacity="0"/>
</linearGradient>
<rect x="{fl}" y="0" width="{fr - fl}" height="600" fill="url(#gloss)"/>
<path d="M{fl} 0V600M{fr} 0V600" stroke="{CYAN}" stroke-width="5" filter="url(#glow)"/>
<path d="M{fl - 14} 0V600M{fr + 14} 0V600" stroke="{WHITE}" stroke-opacity="0.18" stroke-width="2"/>
<circle cx="{fl - 24}" cy="80" r="5" fill="{CYAN}" fill-opacity="0.6"/><circle cx="{fr + 24}" cy="80" r="5" fill="{CYAN}" fill-opacity="0.6"/>
<circle cx="{fl - 24}" cy="520" r="5" fill="{MAGENTA}" fill-opacity="0.6"/><circle cx="{fr + 24}" cy="520" r="5" fill="{MAGENTA}" fill-opacity="0.6"/>
""")


def popup():
    # Stretched to 640 x 960 and centred on the screen: the screen is the centre quarter,
    # image x = screen x + 160, image y = screen y + 240.
    return svg(640, 960, f"""
<rect width="640" height="960" fill="{DEEP}" fill-opacity="0.72"/>
<rect x="186" y="346" width="268" height="338" rx="22" fill="url(#panel)" stroke="{CYAN}" stroke-width="3" filter="url(#glow)"/>
<rect x="186" y="346" width="268" height="52" rx="22" fill="{MAGENTA}" fill-opacity="0.85"/>
<rect x="186" y="376" width="268" height="22" fill="{MAGENTA}" fill-opacity="0.85"/>
<path d="M206 410H434" stroke="{CYAN}" stroke-opacity="0.5" stroke-width="2"/>
{text(320, 668, "touch to continue", 11, fill=ICE, weight="normal", extra='fill-opacity="0.7"')}
""")


def grey():
    return svg(320, 480, f'<rect width="320" height="480" fill="{DEEP}" fill-opacity="0.6"/>')


def streaks(w, h):
    out = ""
    for i, (x, c, o) in enumerate([(-60, CYAN, 0.25), (40, MAGENTA, 0.18), (200, CYAN, 0.15), (260, MAGENTA, 0.22)]):
        out += (f'<path d="M{x} {h}L{x + h * 0.6} 0" stroke="{c}" stroke-opacity="{o}" '
                f'stroke-width="{6 + 4 * (i % 2)}" filter="url(#glow)"/>')
    return out


def bg2():
    return svg(320, 480, f"""
<rect width="320" height="480" fill="url(#rink)"/>
<rect width="320" height="480" fill="url(#grid)"/>
{streaks(320, 480)}
<circle cx="160" cy="300" r="90" fill="none" stroke="{CYAN}" stroke-opacity="0.15" stroke-width="3"/>
<path d="M0 300H320" stroke="{MAGENTA}" stroke-opacity="0.15" stroke-width="3"/>
""")


def bg3():
    # Drawn at 0.8 of its width and half its height: drawn in screen units, stored stretched.
    return svg(400, 960, f"""
<rect width="320" height="480" fill="url(#rink)"/>
<rect width="320" height="480" fill="url(#grid)"/>
<path d="M0 60H320" stroke="{CYAN}" stroke-opacity="0.35" stroke-width="2"/>
{neon_text(160, 38, "PROFILE", 26, CYAN)}
<circle cx="160" cy="420" r="120" fill="none" stroke="{MAGENTA}" stroke-opacity="0.12" stroke-width="4"/>
""", view=(320, 480), stretch=True)


def bg4():
    # The two form panels. The login screen's fields are 40 high at y 258, 300,
    # 342 (the sign-up form) and 420, 462 (the login form), and are drawn 4
    # units inside that box: each panel holds its fields with room above them
    # for its label, and the lower one ends above the screen's bottom edge.
    return svg(320, 480, f"""
<rect width="320" height="480" fill="url(#rink)"/>
<rect width="320" height="480" fill="url(#grid)"/>
{streaks(320, 480)}
<rect x="12" y="212" width="296" height="154" rx="14" fill="{DEEP}" fill-opacity="0.55" stroke="{MAGENTA}" stroke-opacity="0.5" stroke-width="1.5"/>
<rect x="12" y="372" width="296" height="106" rx="14" fill="{DEEP}" fill-opacity="0.55" stroke="{CYAN}" stroke-opacity="0.5" stroke-width="1.5"/>
""")


def network():
    # Above the sign-up panel (its top at y 212), clear of the title.
    nodes = [(40, 168), (95, 152), (160, 174), (225, 150), (282, 170), (128, 196), (196, 198)]
    links = [(0, 1), (1, 2), (2, 3), (3, 4), (1, 5), (5, 2), (2, 6), (6, 3), (5, 6)]
    lines = "".join(f'<path d="M{nodes[a][0]} {nodes[a][1]}L{nodes[b][0]} {nodes[b][1]}" stroke="{CYAN}" '
                    f'stroke-opacity="0.45" stroke-width="1.5"/>' for a, b in links)
    dots = "".join(f'<circle cx="{x}" cy="{y}" r="4" fill="{MAGENTA if i % 2 else CYAN}" filter="url(#glow)"/>'
                   for i, (x, y) in enumerate(nodes))
    return svg(320, 480, f"""
{neon_text(160, 50, "TABLE", 46, CYAN)}
{neon_text(160, 98, "HOCKEY", 46, MAGENTA)}
{text(160, 134, "ONLINE  ARCADE", 11, fill=ICE, extra='letter-spacing="4"')}
{lines}{dots}
{text(24, 226, "NEW PLAYER", 10, fill=MAGENTA, anchor="start", extra='letter-spacing="2"')}
{text(24, 386, "HAVE AN ACCOUNT?", 10, fill=CYAN, anchor="start", extra='letter-spacing="2"')}
""")


def top_bar():
    # Half size: 320 x 40 at the top; tab centres at x 42, 160 and 280.
    return svg(640, 80, f"""
<rect width="640" height="80" fill="{DEEP}" fill-opacity="0.9"/>
<path d="M0 78H640" stroke="{CYAN}" stroke-width="3" filter="url(#glow)"/>
<path d="M202 16V64M438 16V64" stroke="{CYAN}" stroke-opacity="0.3" stroke-width="2"/>
{text(84, 40, "PLAY", 26)}{text(320, 40, "FRIENDS", 26)}{text(560, 40, "MORE", 26)}
""")


def glow():
    return svg(150, 58, f"""
<rect x="10" y="8" width="130" height="42" rx="21" fill="{CYAN}" fill-opacity="0.35" filter="url(#blur8)"/>
<rect x="12" y="10" width="126" height="38" rx="19" fill="none" stroke="{CYAN}" stroke-width="3"/>
""")


def coin_bar():
    return svg(640, 80, f"""
<rect x="6" y="8" width="628" height="64" rx="32" fill="url(#panel)" stroke="{GOLD}" stroke-width="3"/>
<g transform="translate(34 22) rotate(-12 26 18)">
  <rect width="52" height="36" rx="6" fill="url(#btnGold)" stroke="{WHITE}" stroke-width="2"/>
  <path d="M36 2V34" stroke="{DEEP}" stroke-width="2" stroke-dasharray="4 3"/>
  {text(18, 18, "T", 20, fill=DEEP)}
</g>
{text(110, 40, "TICKETS", 22, fill=GOLD, anchor="start", extra='letter-spacing="2"')}
""")


def chat_room():
    return svg(480, 400, f"""
<rect x="4" y="4" width="472" height="392" rx="24" fill="url(#panel)" stroke="{CYAN}" stroke-width="3" stroke-opacity="0.8"/>
<rect x="4" y="4" width="472" height="30" rx="14" fill="{CYAN}" fill-opacity="0.25"/>
{text(240, 19, "CHAT ROOM", 24, fill=WHITE, extra='letter-spacing="3"')}
<rect x="20" y="30" width="440" height="310" rx="10" fill="{DEEP}" fill-opacity="0.6"/>
{text(240, 370, "coming soon", 18, fill=ICE, weight="normal", extra='fill-opacity="0.6"')}
""")


def get_coins():
    return svg(560, 140, f"""
<rect x="8" y="10" width="544" height="120" rx="28" fill="url(#btnGold)" stroke="{WHITE}" stroke-width="3" filter="url(#glow)"/>
<rect x="20" y="18" width="520" height="40" rx="20" fill="{WHITE}" fill-opacity="0.25"/>
{text(280, 60, "GET FREE TICKETS", 40, fill=DEEP)}
{text(280, 102, "watch, share, play more", 20, fill=DEEP, weight="normal")}
""")


def profile_panel():
    return svg(600, 400, f"""
<rect x="4" y="4" width="592" height="392" rx="26" fill="url(#panel)" stroke="{MAGENTA}" stroke-width="3"/>
<path d="M430 30V370" stroke="{MAGENTA}" stroke-opacity="0.35" stroke-width="2"/>
<g transform="translate(512 150)" fill="{MAGENTA}" fill-opacity="0.8">
  <circle cx="-22" cy="-18" r="16"/><path d="M-50 30A28 28 0 0 1 6 30Z"/>
  <circle cx="22" cy="-26" r="18" fill="{CYAN}"/><path d="M-10 26A32 32 0 0 1 54 26Z" fill="{CYAN}"/>
</g>
{text(512, 230, "FRIENDS", 26)}
{text(512, 262, "your team", 16, fill=ICE, weight="normal", extra='fill-opacity="0.7"')}
""")


def add_button():
    return svg(220, 220, f"""
<circle cx="110" cy="110" r="92" fill="url(#btnMagenta)" stroke="{MAGENTA}" stroke-width="6" filter="url(#glow)"/>
<circle cx="110" cy="110" r="76" fill="none" stroke="{WHITE}" stroke-opacity="0.35" stroke-width="3"/>
<path d="M110 58V126M76 92H144" stroke="{WHITE}" stroke-width="16" stroke-linecap="round"/>
{text(110, 158, "ADD", 28)}
""")


def player_tile():
    # At 0.6: 126 x 138 units; the name label sits over the top strip.
    return svg(210, 230, f"""
<rect x="5" y="5" width="200" height="220" rx="20" fill="url(#panel)" stroke="{CYAN}" stroke-width="3" filter="url(#glow)"/>
<rect x="5" y="5" width="200" height="46" rx="20" fill="{CYAN}" fill-opacity="0.2"/>
<circle cx="105" cy="112" r="36" fill="{NAVY2}" stroke="{ICE}" stroke-opacity="0.8" stroke-width="3"/>
<path d="M45 206A60 60 0 0 1 165 206Z" fill="{NAVY2}" stroke="{ICE}" stroke-opacity="0.8" stroke-width="3"/>
""")


def versus_tile():
    return svg(240, 110, f"""
<path d="M30 8H210L236 55L210 102H30L4 55Z" fill="{DEEP}" fill-opacity="0.8" stroke="{MAGENTA}" stroke-width="3" filter="url(#glow)"/>
{neon_text(120, 78, "VS", 34, MAGENTA)}
""")


def explanation():
    return svg(600, 70, f"""
<rect x="4" y="4" width="592" height="62" rx="31" fill="{DEEP}" fill-opacity="0.7" stroke="{CYAN}" stroke-opacity="0.6" stroke-width="2"/>
{text(300, 35, "FRIEND MATCH: invite a friend to this room", 21, fill=ICE)}
""")


def invite_help():
    return svg(260, 220, f"""
<rect x="4" y="4" width="252" height="212" rx="22" fill="{DEEP}" fill-opacity="0.65" stroke="{MAGENTA}" stroke-opacity="0.7" stroke-width="2"/>
<path d="M200 50H70M70 50L96 28M70 50L96 72" fill="none" stroke="{MAGENTA}" stroke-width="10" stroke-linecap="round" filter="url(#glow)"/>
{text(130, 118, "Tap a friend", 24)}
{text(130, 150, "to send an", 24)}
{text(130, 182, "invite", 24)}
""")


def banner(w, h, label, color, sub=None):
    return svg(w, h, f"""
<rect x="6" y="6" width="{w - 12}" height="{h - 12}" rx="{h * 0.2}" fill="url(#panel)" stroke="{color}" stroke-width="4" filter="url(#glow)"/>
{neon_text(w / 2, h * (0.42 if sub else 0.5), label, h * 0.34, color)}
{text(w / 2, h * 0.76, sub, h * 0.13, fill=ICE, weight="normal") if sub else ""}
""")


SIZES = {}


def write(name, content):
    with open(os.path.join(OUT, name), "w", encoding="utf-8") as f:
        f.write(content)


def main():
    os.makedirs(OUT, exist_ok=True)
    files = {
        "bg.svg": bg(),
        "border.svg": border(),
        "redDot.svg": sphere(80, "#ff3b5c", "#7a0020"),
        "blueDot.svg": sphere(80, CYAN, "#0a3a8a"),
        "paddle1.svg": paddle(185, MAGENTA, "#4a0b3a"),
        "paddle2.svg": paddle(185, CYAN, "#0b2f6e"),
        "puck1.svg": puck(80),
        "table1.svg": table(),
        "tableOverlay.svg": table_overlay(),
        "popup.svg": popup(),
        "grey.svg": grey(),
        "bg2.svg": bg2(),
        "bg3.svg": bg3(),
        "bg4.svg": bg4(),
        "network.svg": network(),
        "join.svg": button(180, 110, "SIGN UP", "magenta", False, size=30),
        "login.svg": button(180, 110, "LOG IN", "cyan", False, size=32),
        "topBar.svg": top_bar(),
        "glow.svg": glow(),
        "coinBar.svg": coin_bar(),
        "tournamentButton.svg": button(540, 150, "TOURNAMENT", "gold", False, size=50, sub="coming soon"),
        "TournamentButton2.svg": button(540, 150, "TOURNAMENT", "gold", True, size=50, sub="coming soon"),
        "createButton2.svg": button(270, 75, "CREATE MATCH", "magenta", False, size=24),
        "createMatchButton.svg": button(270, 75, "CREATE MATCH", "magenta", True, size=24),
        "offlineMatch.svg": button(270, 75, "OFFLINE", "cyan", False, size=26),
        "offlineMatch2.svg": button(270, 75, "OFFLINE", "cyan", True, size=26),
        "chatRoom.svg": chat_room(),
        "getCoins.svg": get_coins(),
        "profilebg2.svg": profile_panel(),
        "add.svg": add_button(),
        "backButton.svg": button(300, 90, "BACK", "cyan", False, size=36),
        "playerInfoTile.svg": player_tile(),
        "versusTile.svg": versus_tile(),
        "friendMatchExplanation.svg": explanation(),
        "inviteHelp.svg": invite_help(),
        "quickMatch.svg": banner(560, 160, "QUICK MATCH", CYAN, sub="play a friend online"),
        "customGame.svg": button(600, 200, "CUSTOM GAME", "magenta", False, size=60),
        "friendstitle.svg": banner(500, 100, "FRIENDS", MAGENTA),
        "createButton.svg": button(400, 120, "CREATE", "magenta", False, size=44),
        "joinButton.svg": button(400, 120, "JOIN", "cyan", False, size=44),
    }
    for name, content in files.items():
        write(name, content)
    print(f"wrote {len(files)} SVG sources to {os.path.normpath(OUT)}", file=sys.stderr)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Printed-text recognition: quendle-tool ocr against the tesseract CLI.

Renders images with known lines (ImageMagick and the Debian fonts): a printed
page, screenshots with three columns of labels in a light and a dark theme, a
phone page, a web banner on a colour gradient (lossy JPEG), a justified
paragraph, a table, a dense 4000x3000 page, a 4000x3000 page of 64 lines,
lists whose lines are laid out alike (their word gaps line up down the page,
which page layout can take for column gaps), pages of ordinary print of 1,
2, 4, 8 and 12 megapixels, and two magazine pages as a scanner gives them
(300 dpi, 8.4 MP, columns, headings and a picture, skewed and speckled,
bilevel group 4 TIFF): stand-ins for the engine's public UNLV test scans,
which no Debian package ships.
Runs `quendle-tool ocr` and `tesseract IMAGE - -l eng+fra+deu` (once as it
comes, once with OMP_THREAD_LIMIT=1) on each in the same run, pinned to the
same cores, the programs taking turns run by run, and prints for each:
whole-process wall time (median of the runs), peak memory (largest resident
set), the character error rate against the known lines, the known lines lost,
merged and reported twice, and our ratios to the tool with OpenMP held to one
thread.

Error rate: each known line is matched against the best-fitting stretch of
any recognized line (edit distance, so merged lines still match); the rate is
the sum of the distances over the number of known characters. A line is lost
when its best match is more than a third wrong; a recognized line that is
the best match of two or more known lines merges them (every known line
after the first counts as merged); a known line is reported twice when a
recognized line that matches it is nobody's best match. The tool's error
rate is also given with correction off as ours (lstm_use_matrix 0 in a
config file, one run), to tell what correction does from what banding and
our settings do.

usage: ocr_vs_tesseract.py --tool build/tools/quendle-tool/quendle-tool
                           [--cpus 0,1] [--runs 3] [--only NAME,...]
                           [--keep DIR]
"""

import argparse
import json
import os
import selectors
import statistics
import subprocess
import sys
import tempfile
import time

LANGUAGES = "eng+fra+deu"

PAGE_LINES = [
    "The committee met on Tuesday to review the annual budget.",
    "Several members asked for a clearer account of travel costs.",
    "After a long debate, the proposal was sent back for revision.",
    "Our library will be closed from the third to the tenth of May.",
    "Please return all borrowed books before the closing date.",
    "The new timetable comes into force at the start of June.",
    "Trains to the coast will leave every thirty minutes on weekdays.",
    "Passengers are reminded to keep their tickets until the exit.",
    "A short guide to the changes is available at every station.",
    "Questions may be sent by letter or by electronic mail.",
    "Thank you for your patience while the works continue.",
    "The museum opens a new exhibition of early photographs.",
    "Le conseil municipal se réunira jeudi prochain à dix-huit heures.",
    "L'ordre du jour comprend la rénovation de l'école primaire.",
    "Les habitants sont invités à donner leur avis sur le projet.",
    "Une réunion publique aura lieu dans la salle des fêtes.",
    "Le marché de Noël ouvrira ses portes le premier décembre.",
    "Des navettes gratuites relieront la gare au centre-ville.",
    "La bibliothèque propose des ateliers pour les enfants.",
    "Les inscriptions se font en ligne ou à l'accueil de la mairie.",
    "Nous remercions tous les bénévoles pour leur aide précieuse.",
    "Le stationnement sera interdit rue Victor Hugo ce week-end.",
    "Une exposition de peinture est prévue au printemps.",
    "Le théâtre présente une comédie écrite par un auteur local.",
    "Die Stadtverwaltung informiert über neue Öffnungszeiten.",
    "Ab Montag ist das Bürgerbüro auch am Samstag geöffnet.",
    "Anträge können künftig vollständig online gestellt werden.",
    "Für Rückfragen steht Ihnen unser Team gern zur Verfügung.",
    "Die Bauarbeiten an der Brücke dauern voraussichtlich zwei Wochen.",
    "Während dieser Zeit wird eine Umleitung über die Hauptstraße eingerichtet.",
    "Der Wochenmarkt findet wie gewohnt auf dem Rathausplatz statt.",
    "Im Herbst beginnt ein neuer Sprachkurs für Erwachsene.",
    "Die Teilnahme ist kostenlos, eine Anmeldung ist erforderlich.",
    "Bitte beachten Sie die geänderten Abfahrtszeiten der Busse.",
    "Das Schwimmbad bleibt wegen Wartungsarbeiten geschlossen.",
    "Wir danken allen Bürgerinnen und Bürgern für ihr Verständnis.",
]

PHONE_LINES = [
    "Morning News",
    "Weather: sunny spells with a light",
    "breeze from the west, highs of 21.",
    "Local council approves the plan",
    "for a new cycle path along the river.",
    "Works start in spring and should end",
    "before the summer holidays begin.",
    "Sport: the home team won three-one",
    "in a match watched by a full stadium.",
    "Culture: the festival returns this",
    "weekend with music, food and films.",
    "Tickets are on sale at the town hall.",
    "Actualités: la fête du quartier aura",
    "lieu samedi sur la place du marché.",
    "Les enfants pourront jouer et danser.",
    "Nachrichten: Die Bibliothek erweitert",
    "ihre Öffnungszeiten am Donnerstag.",
    "Neue Bücher sind ab sofort ausleihbar.",
    "Traffic: expect delays on the ring",
    "road while the bridge is repainted.",
    "Drivers should allow extra time and",
    "follow the signs for the diversion.",
    "Business: a bakery opens its second",
    "shop near the station next month.",
    "Health: the clinic offers free checks",
    "for older residents every Friday.",
    "Letters: readers share their views on",
    "the new parking rules in the centre.",
    "Read more stories in the app.",
]

LABEL_ROWS = [
    ("Display", "Sound", "Network"),
    ("Brightness", "Volume", "Wi-Fi"),
    ("Night Shift", "Output device", "Bluetooth"),
    ("Resolution", "Balance", "Firewall"),
    ("Arrangement", "Alert sound", "VPN"),
    ("Luminosité", "Volume sonore", "Réseau"),
    ("Helligkeit", "Lautstärke", "Netzwerk"),
    ("Wallpaper", "Microphone", "Sharing"),
    ("Text size", "Screen time", "Trackpad"),
]

MENU = ["File", "Edit", "View", "History", "Bookmarks", "Window", "Help"]

BANNER_LINES = [
    ("SUMMER SALE", 96),
    ("Up to 50% off selected items", 48),
    ("Offre valable jusqu'au 31 août", 40),
    ("Jetzt einkaufen und sparen", 40),
]

TABLE_ROWS = [
    ("Item", "Quantity", "Unit price", "Total"),
    ("Notebook A5", "12", "2.40", "28.80"),
    ("Ballpoint pens", "50", "0.35", "17.50"),
    ("Stapler", "2", "8.90", "17.80"),
    ("Printer paper", "10", "4.20", "42.00"),
    ("Cahier ligné", "6", "1.95", "11.70"),
    ("Ordner breit", "8", "3.10", "24.80"),
    ("Desk lamp", "1", "24.00", "24.00"),
]

JUSTIFIED_TEXT = " ".join(PAGE_LINES[:12])


def annotate(x, y, text):
    return ["-annotate", f"+{x}+{y}", text]


def render_page():
    args = ["-size", "2000x2000", "xc:white", "-font", "DejaVu-Serif",
            "-pointsize", "34", "-fill", "black"]
    for i, line in enumerate(PAGE_LINES):
        args += annotate(120, 90 + 52 * i, line)
    return args, PAGE_LINES


def render_phone():
    args = ["-size", "1080x2400", "xc:white", "-font", "DejaVu-Sans",
            "-fill", "black"]
    for i, line in enumerate(PHONE_LINES):
        args += ["-pointsize", "56" if i == 0 else "40"]
        args += annotate(60, 130 + 74 * i, line)
    return args, PHONE_LINES


def render_screenshot(dark):
    """1440x900: a menu bar, a sidebar, a title and three columns of labels,
    a row every 56 pixels, as on a settings screen."""
    background, bar, side, ink, faint = (
        ("gray12", "gray18", "gray15", "gray90", "gray70") if dark else
        ("white", "gray95", "gray92", "black", "gray30"))
    args = ["-size", "1440x900", f"xc:{background}",
            "-fill", bar, "-draw", "rectangle 0,0 1440,44",
            "-fill", side, "-draw", "rectangle 0,44 260,900",
            "-font", "DejaVu-Sans", "-fill", ink, "-pointsize", "17"]
    known = []
    x = 24
    for item in MENU:
        args += annotate(x, 29, item)
        known.append(item)
        x += 34 + 11 * len(item)
    for i, item in enumerate(["General", "Appearance", "Accessibility",
                              "Privacy", "Einstellungen", "Réglages"]):
        args += annotate(28, 100 + 44 * i, item)
        known.append(item)
    args += ["-pointsize", "28"] + annotate(320, 104, "System settings")
    known.append("System settings")
    args += ["-pointsize", "18"]
    # Eight rows in the first band; the last row stands alone near the
    # bottom, so that it falls alone in the second band's crop.
    for row, labels in enumerate(LABEL_ROWS):
        y = 170 + 56 * row if row < 8 else 820 + 56 * (row - len(LABEL_ROWS) + 1)
        for column, label in enumerate(labels):
            args += annotate(320 + 380 * column, y, label)
            known.append(label)
    args += ["-fill", faint, "-pointsize", "15"]
    args += annotate(1260, 880, "Version 4.2.1")
    known.append("Version 4.2.1")
    return args, known


def render_banner():
    """A 1200x628 web banner, white text on a colour gradient, saved as a
    JPEG of quality 60."""
    args = ["-size", "1200x628", "gradient:#ff7e5f-#2b5876",
            "-font", "DejaVu-Sans-Bold", "-fill", "white"]
    y = 170
    for text, size in BANNER_LINES:
        args += ["-pointsize", str(size)] + annotate(80, y, text)
        y += int(size * 1.6) + 20
    return args + ["-quality", "60"], [text for text, _ in BANNER_LINES]


def render_justified():
    """A justified paragraph (a monospace font, so the layout is exact):
    every line but the last is stretched to the full measure, which makes
    some word gaps much wider than others."""
    size, left, measure_chars = 30, 120, 34
    advance = size * 0.602
    words, lines, current = JUSTIFIED_TEXT.split(), [], []
    for word in words:
        if current and len(" ".join(current + [word])) > measure_chars:
            lines.append(current)
            current = []
        current.append(word)
    lines.append(current)
    args = ["-size", "1600x1400", "xc:white", "-font", "DejaVu-Sans-Mono",
            "-pointsize", str(size), "-fill", "black"]
    known = []
    for i, line in enumerate(lines):
        y = 100 + 48 * i
        letters = sum(len(w) for w in line)
        gaps = len(line) - 1
        last = i == len(lines) - 1
        gap = advance if last or gaps == 0 else (
            (measure_chars * advance - letters * advance) / gaps)
        x = float(left)
        for word in line:
            args += annotate(round(x), y, word)
            x += len(word) * advance + gap
        known.append(" ".join(line))
    return args, known


def render_table():
    args = ["-size", "1600x900", "xc:white", "-font", "DejaVu-Sans",
            "-pointsize", "26", "-fill", "black",
            "-stroke", "gray60", "-draw", "line 100,130 1500,130",
            "-stroke", "none"]
    known = []
    for row, cells in enumerate(TABLE_ROWS):
        for column, cell in enumerate(cells):
            args += annotate(120 + 380 * column, 110 + 70 * row + 20 * (row > 0),
                             cell)
            known.append(cell)
    return args, known


def render_large(dense):
    """4000x3000, the largest accepted size: a dense page of long small
    lines, or 64 lines of ordinary text."""
    args = ["-size", "4000x3000", "xc:white", "-font", "DejaVu-Serif",
            "-fill", "black"]
    known = []
    if dense:
        args += ["-pointsize", "26"]
        # No two known lines alike: the pair (i mod 36, i mod 29) differs.
        for i in range(80):
            line = " ".join([PAGE_LINES[i % len(PAGE_LINES)],
                             PHONE_LINES[i % len(PHONE_LINES)],
                             PAGE_LINES[(5 * i + 3) % len(PAGE_LINES)]])
            args += annotate(100, 60 + 36 * i, line)
            known.append(line)
    else:
        args += ["-pointsize", "30"]
        for line in (PAGE_LINES + PHONE_LINES)[:64]:
            args += annotate(160, 70 + 45 * len(known), line)
            known.append(line)
    return args, known


def render_list(log):
    """Lines laid out alike: the same words at the same places on every line,
    so that the gaps between words line up down the page."""
    if log:
        args = ["-size", "1600x1500", "xc:white", "-font", "DejaVu-Sans-Mono",
                "-pointsize", "24", "-fill", "black"]
        known = [f"2026-03-{1 + i % 28:02d} 12:{i:02d}:07 INFO worker {i % 7} "
                 f"finished job {400 + 3 * i} in {17 + 5 * i} ms"
                 for i in range(34)]
    else:
        args = ["-size", "1500x1500", "xc:white", "-font", "DejaVu-Sans",
                "-pointsize", "26", "-fill", "black"]
        known = [f"LINE {i:03d} quick brown fox jumps over the lazy dog {i:03d}"
                 for i in range(34)]
    for i, line in enumerate(known):
        args += annotate(80, 60 + 40 * i, line)
    return args, known


def render_print(width, height):
    """A page of ordinary print, 30 pt, a line every 45 pixels, the text
    wrapped to the width (about 17 pixels a character)."""
    measure = (width - 320) // 17
    words = " ".join(PAGE_LINES + PHONE_LINES).split()
    args = ["-size", f"{width}x{height}", "xc:white", "-font", "DejaVu-Serif",
            "-pointsize", "30", "-fill", "black"]
    known, index = [], 0
    for y in range(70, height - 30, 45):
        line = []
        while len(" ".join(line + [words[index % len(words)]])) <= measure:
            line.append(words[index % len(words)])
            index += 1
        args += annotate(160, y, " ".join(line))
        known.append(" ".join(line))
        # Every line starts at another word, so that no two lines are alike.
        index += 1
    return args, known


def wrap(words, start, measure):
    """Lines of at most `measure` characters from `words`, cycled from
    `start`; returns the lines and the index after the last word."""
    line, index = [], start
    while len(" ".join(line + [words[index % len(words)]])) <= measure:
        line.append(words[index % len(words)])
        index += 1
    return " ".join(line), index


def render_scan(columns):
    """A magazine page as an office scanner gives it: US letter at 300 dpi
    (2550x3300, 8.4 MP), a headline and a deck across the page, body text
    in `columns` columns with bold subheads, whose baselines do not line up
    from column to column, and a halftone picture; then turned by a
    scanner's skew, blurred, speckled and cut to one bit a pixel, stored as
    a group 4 fax TIFF as the scanners of the engine's own test scans
    store theirs."""
    width, height, margin, gutter = 2550, 3300, 150, 60
    column_width = (width - 2 * margin - (columns - 1) * gutter) // columns
    size, leading = (38, 50) if columns == 2 else (34, 45)
    measure = int(column_width / (0.58 * size))
    words = " ".join(PAGE_LINES + PHONE_LINES).split()
    args = ["-size", f"{width}x{height}", "xc:white", "-fill", "black",
            "-font", "DejaVu-Serif-Bold", "-pointsize", "96"]
    headline = ("Trains, markets and the new timetable" if columns == 2
                else "A town between two rivers")
    deck = ("What changes for passengers this summer, and why"
            if columns == 2 else "Le conseil, die Stadt and the people")
    args += annotate(margin, 260, headline)
    args += ["-font", "DejaVu-Serif-Italic", "-pointsize", "54"]
    args += annotate(margin, 360, deck)
    known = [headline, deck]
    # The picture: a plasma cloud screened to dots, as a printed photograph
    # comes out of a bilevel scan.
    picture_column = columns - 1
    picture_x = margin + picture_column * (column_width + gutter)
    picture_top, picture_height = (450, 760) if columns == 2 else (1500, 900)
    picture_span = column_width if columns == 2 else 2 * column_width + gutter
    if columns == 3:
        picture_x = margin + (column_width + gutter)
    args += ["(", "-size", f"{picture_span}x{picture_height}", "-seed",
             str(columns), "plasma:gray60-gray20", "-colorspace", "gray",
             "-ordered-dither", "h6x6a", ")", "-geometry",
             f"+{picture_x}+{picture_top}", "-composite"]
    index = 0
    for column in range(columns):
        x = margin + column * (column_width + gutter)
        # Each column starts at a height of its own, so that the lines of
        # one column fall between those of the next.
        y = 480 + 17 * column
        if columns == 2 and column == picture_column:
            y = picture_top + picture_height + 70
        paragraph = 0
        while y < height - margin:
            if columns == 3 and column > 0 and \
                    picture_top - 12 < y < picture_top + picture_height + 60:
                y = picture_top + picture_height + 60 + 11 * column
                continue
            if paragraph % 9 == 0:
                subhead, index = wrap(words, index, int(measure * 0.8))
                args += ["-font", "DejaVu-Serif-Bold", "-pointsize",
                         str(size + 6)] + annotate(x, y + 8, subhead)
                known.append(subhead)
                y += leading + 22
            line, index = wrap(words, index, measure)
            args += ["-font", "DejaVu-Serif", "-pointsize", str(size)]
            args += annotate(x, y, line)
            known.append(line)
            index += 1
            paragraph += 1
            y += leading
    # The scanner: a slight skew, soft edges, sensor noise, dust, and a
    # threshold to one bit.
    args += ["-background", "white", "-rotate", "0.35" if columns == 2
             else "-0.5", "-gravity", "center", "-extent",
             f"{width}x{height}", "+repage", "-gravity", "northwest",
             "-blur", "0x0.8",
             "-seed", "11", "-attenuate", "0.6", "+noise", "Gaussian",
             "-threshold", "55%", "-attenuate", "0.02", "+noise", "Impulse",
             "-type", "bilevel", "-density", "300", "-compress", "Group4"]
    return args, known


PRINT_SIZES = [("print-1mp", 1155, 866), ("print-2mp", 1633, 1225),
               ("print-4mp", 2309, 1732), ("print-8mp", 3266, 2449),
               ("print-12mp", 4000, 3000)]

IMAGES = [
    ("page", "2000x2000", "png", render_page),
    ("screen-light", "1440x900", "png", lambda: render_screenshot(False)),
    ("screen-dark", "1440x900", "png", lambda: render_screenshot(True)),
    ("phone", "1080x2400", "png", render_phone),
    ("banner", "1200x628", "jpg", render_banner),
    ("justified", "1600x1400", "png", render_justified),
    ("table", "1600x900", "png", render_table),
    ("dense", "4000x3000", "png", lambda: render_large(True)),
    ("lines64", "4000x3000", "png", lambda: render_large(False)),
    ("list", "1500x1500", "png", lambda: render_list(False)),
    ("log", "1600x1500", "png", lambda: render_list(True)),
] + [(name, f"{w}x{h}", "png", lambda w=w, h=h: render_print(w, h))
     for name, w, h in PRINT_SIZES] + [
    ("scan-2col", "2550x3300", "tif", lambda: render_scan(2)),
    ("scan-3col", "2550x3300", "tif", lambda: render_scan(3)),
]


def render(renderer, path):
    """Renders one image and returns its known lines."""
    args, known = renderer()
    subprocess.run(["convert", *args, path], check=True)
    return known


def substring_distance(needle, haystack):
    """Edit distance of `needle` to the closest stretch of `haystack`."""
    previous = [0] * (len(haystack) + 1)
    for i, a in enumerate(needle, 1):
        current = [i] + [0] * len(haystack)
        for j, b in enumerate(haystack, 1):
            current[j] = min(previous[j] + 1, current[j - 1] + 1,
                             previous[j - 1] + (a != b))
        previous = current
    return min(previous)


def trigrams(text):
    return {text[i:i + 3] for i in range(max(len(text) - 2, 1))}


def score(known, found):
    """(CER, lines lost, lines merged, lines reported twice)."""
    found = [" ".join(line.split()) for line in found if line.strip()]
    found_grams = [trigrams(text) for text in found]
    errors = characters = 0
    lost = 0
    best_of = {}   # known line -> the recognized line that fits it best
    matches_of = {}  # known line -> recognized lines that fit it
    for index, line in enumerate(known):
        grams = trigrams(line)
        # Edit distances only against the few lines that share the most
        # letter triples: the large pages have thousands of pairs.
        ranked = sorted(range(len(found)),
                        key=lambda j: -len(grams & found_grams[j]))
        ranked = ranked if len(line) < 8 else ranked[:6]
        distances = {j: substring_distance(line, found[j]) for j in ranked}
        best = min(distances.values(), default=len(line))
        errors += best
        characters += len(line)
        if best > len(line) / 3:
            lost += 1
            continue
        matches_of[index] = [j for j, d in distances.items()
                             if d <= len(line) / 3]
        best_of[index] = min(matches_of[index],
                             key=lambda j: (distances[j], len(found[j])))
    holders = {}
    for index, j in best_of.items():
        holders.setdefault(j, []).append(index)
    merged = sum(len(lines) - 1 for lines in holders.values())
    # A known line is reported twice when a recognized line that fits it is
    # not the best fit of any known line (a short label inside a longer one
    # is not a second report: that line is the longer one's best fit).
    twice = sum(1 for index, matches in matches_of.items()
                if any(j != best_of[index] and j not in holders
                       for j in matches))
    return errors / characters, lost, merged, twice


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--tool", required=True, help="path of quendle-tool")
    parser.add_argument("--cpus", default="0,1",
                        help="cores to pin every run to; empty for all")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--large-runs", type=int, default=1,
                        help="runs for the 4000x3000 pages")
    parser.add_argument("--only", default="",
                        help="comma-separated image names to run")
    parser.add_argument("--keep", help="folder to keep images and overlays in")
    options = parser.parse_args()
    cpus = {int(c) for c in options.cpus.split(",") if c}
    options.tool = os.path.abspath(options.tool)
    only = {name for name in options.only.split(",") if name}

    folder = options.keep or tempfile.mkdtemp(prefix="ocr-bench-")
    os.makedirs(folder, exist_ok=True)
    no_correction = os.path.join(folder, "no-correction.config")
    with open(no_correction, "w") as config:
        config.write("lstm_use_matrix 0\n")
    peer_env = dict(os.environ)
    single_env = dict(os.environ, OMP_THREAD_LIMIT="1")
    print(f"cores: {sorted(cpus) if cpus else 'all'}, runs: {options.runs} "
          f"({options.large_runs} on 4000x3000), languages: {LANGUAGES}, "
          f"load average at start: {os.getloadavg()[0]:.1f}")
    header = (f"{'image':<23} {'program':<17} {'wall s':>7} {'peak MiB':>9} "
              f"{'CER':>7} {'lost':>5} {'merged':>6} {'twice':>5}")
    print(header)
    print("-" * len(header))
    goals = []
    for kind, size, extension, renderer in IMAGES:
        if only and kind not in only:
            continue
        image = os.path.join(folder, f"{kind}.{extension}")
        known = render(renderer, image)
        programs = [
            ("quendle-tool ocr", [options.tool, "ocr", image], peer_env),
            ("tesseract", ["tesseract", image, "-", "-l", LANGUAGES],
             peer_env),
            ("tesseract OMP=1", ["tesseract", image, "-", "-l", LANGUAGES],
             single_env),
            # Accuracy with the same correction off as ours, run once. The
            # setting is read while the models load, so it must come in a
            # config file: -c sets it only afterwards, to no effect.
            ("tesseract no dict", ["tesseract", image, "-", "-l", LANGUAGES,
                                   no_correction], single_env),
        ]
        runs = options.large_runs if size == "4000x3000" and \
            not kind.startswith("print") else options.runs
        samples = {name: ([], [], "", "") for name, _, _ in programs}
        # The programs take turns, run by run, so that a change in the
        # machine's load falls on all of them.
        for run in range(runs):
            for name, command, env in programs:
                if run > 0 and name == "tesseract no dict":
                    continue
                wall, peak, output, errors = measure_run(command, cpus, env)
                walls, peaks, _, _ = samples[name]
                walls.append(wall)
                peaks.append(peak)
                samples[name] = (walls, peaks, output, errors)
        results = {}
        rows = 0
        for name, _, _ in programs:
            walls, peaks, output, errors = samples[name]
            if name == "quendle-tool ocr":
                found = [row["t"] for row in json.loads(output)["rows"]]
                rows = len(found)
            else:
                found = output.splitlines()
            cer, lost, merged, twice = score(known, found)
            results[name] = (statistics.median(walls), max(peaks), cer)
            note = f"  ({errors.strip()})" if errors.strip() and \
                name == "quendle-tool ocr" else ""
            print(f"{kind + ' ' + size:<23} {name:<17} "
                  f"{statistics.median(walls):7.2f} {max(peaks):9.1f} "
                  f"{cer:7.4f} {lost:5d} {merged:6d} {twice:5d}{note}")
        ours, peer = results["quendle-tool ocr"], results["tesseract OMP=1"]
        print(f"{'':<23} {'ours / OMP=1':<17} {ours[0] / peer[0]:7.2f} "
              f"{ours[1] / peer[1]:9.2f} {100 * (ours[2] - peer[2]):+6.2f}pt")
        goals.append((kind, ours, peer, rows, len(known)))
        if options.keep:
            subprocess.run([options.tool, "ocr", image, "--overlay",
                            os.path.join(folder, f"{kind}-overlay.png")],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           check=False)
    limits = {"page": 0.6, "phone": 0.7}
    # Pages of ordinary print keep every core busy: half the tool's time on
    # two cores and a bit more, about a third on four.
    print_limit = 0.6 if len(cpus) == 2 else 0.35 if len(cpus) == 4 else None
    for name, _, _ in PRINT_SIZES[:-1]:
        if print_limit:
            limits[name] = print_limit
    if len(cpus) == 2:
        limits.update({"scan-2col": 0.6, "scan-3col": 0.6})
    for kind, ours, peer, rows, lines in goals:
        checks = [f"memory {ours[1] / peer[1]:.2f}x (<= 1.2x)",
                  f"CER {100 * (ours[2] - peer[2]):+.2f}pt (<= +0.2pt)"]
        if kind in limits:
            checks.insert(0, f"wall {ours[0] / peer[0]:.2f}x "
                             f"(<= {limits[kind]}x)")
        if kind in ("list", "log"):
            # Read line by line: each known line one whole row.
            checks = [f"CER {100 * ours[2]:.2f}% (<= 1%)",
                      f"rows {rows} for {lines} lines"] + checks[:1]
        if kind == "print-12mp" and len(cpus) == 2:
            checks.insert(0, f"wall {ours[0]:.2f} s (<= 8 s)")
        print(f"goal {kind}: " + ", ".join(checks))
    return 0


def measure_run(command, cpus, env):
    """Runs `command` once; returns (wall s, peak RSS MiB, stdout, stderr)."""
    def pin():
        if cpus:
            os.sched_setaffinity(0, cpus)
    start = time.monotonic()
    process = subprocess.Popen(command, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, preexec_fn=pin,
                               env=env)
    # Read both pipes to their end before reaping, so that the child's
    # resource usage comes with its exit status.
    selector = selectors.DefaultSelector()
    chunks = {process.stdout: [], process.stderr: []}
    for stream in chunks:
        selector.register(stream, selectors.EVENT_READ)
    while selector.get_map():
        for key, _ in selector.select():
            data = key.fileobj.read1(65536)
            if data:
                chunks[key.fileobj].append(data)
            else:
                selector.unregister(key.fileobj)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.monotonic() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        raise RuntimeError(f"{command[0]} exited with {process.returncode}")
    return (wall, usage.ru_maxrss / 1024.0,
            b"".join(chunks[process.stdout]).decode("utf-8"),
            b"".join(chunks[process.stderr]).decode("utf-8"))


if __name__ == "__main__":
    sys.exit(main())

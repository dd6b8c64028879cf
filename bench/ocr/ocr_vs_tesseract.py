#!/usr/bin/env python3
"""Printed-text recognition: quendle-tool ocr against the tesseract CLI.

Renders three images with known lines (ImageMagick and the Debian fonts), runs
`quendle-tool ocr` and `tesseract IMAGE - -l eng+fra+deu` on each in the same
run, pinned to the same cores, and prints for each: whole-process wall time
(median of the runs), peak memory (largest resident set), the character error
rate against the known lines, and the known lines lost and duplicated.

Error rate: each known line is matched against the best-fitting stretch of
any recognized line (edit distance, so merged lines still match); the rate is
the sum of the distances over the number of known characters. A line is lost
when its best match is more than a third wrong, and duplicated when more than
one recognized line matches it.

usage: ocr_vs_tesseract.py --tool build-ocr/tools/quendle-tool/quendle-tool
                           [--cpus 0,1] [--runs 3] [--keep DIR]
"""

import argparse
import json
import os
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

# (x, y baseline, point size, text, text colour, box colour or None)
SCREEN_ITEMS = [
    (24, 34, 20, "File", "black", None),
    (104, 34, 20, "Edit", "black", None),
    (184, 34, 20, "View", "black", None),
    (274, 34, 20, "History", "black", None),
    (394, 34, 20, "Bookmarks", "black", None),
    (544, 34, 20, "Window", "black", None),
    (664, 34, 20, "Help", "black", None),
    (30, 120, 19, "Favourites", "black", None),
    (30, 164, 19, "Downloads", "black", None),
    (30, 208, 19, "Documents", "black", None),
    (30, 252, 19, "Desktop", "black", None),
    (30, 296, 19, "Einstellungen", "black", None),
    (30, 340, 19, "Réglages", "black", None),
    (30, 384, 19, "Recently deleted", "black", None),
    (420, 130, 30, "Sign in to your account", "black", None),
    (420, 200, 20, "Email address", "gray20", None),
    (420, 290, 20, "Nom d'utilisateur", "gray20", None),
    (420, 380, 20, "Passwort vergessen?", "gray20", None),
    (440, 480, 20, "Cancel", "black", "gray85"),
    (640, 480, 20, "Save changes", "white", "RoyalBlue4"),
    (420, 600, 18, "By continuing you accept the terms of use.", "gray25", None),
    (420, 650, 18, "Besoin d'aide ? Contactez le support.", "gray25", None),
    (420, 700, 18, "Zuletzt aktualisiert vor fünf Minuten", "gray25", None),
    (1150, 860, 16, "Version 4.2.1", "gray30", None),
]


def render(kind, path):
    """Renders one image and returns its known lines."""
    if kind == "page":
        args = ["-size", "2000x2000", "xc:white", "-font", "DejaVu-Serif",
                "-pointsize", "34", "-fill", "black"]
        for i, line in enumerate(PAGE_LINES):
            args += ["-annotate", f"+120+{90 + 52 * i}", line]
        known = PAGE_LINES
    elif kind == "phone":
        args = ["-size", "1080x2400", "xc:white", "-font", "DejaVu-Sans",
                "-fill", "black"]
        for i, line in enumerate(PHONE_LINES):
            size = 56 if i == 0 else 40
            args += ["-pointsize", str(size),
                     "-annotate", f"+60+{130 + 74 * i}", line]
        known = PHONE_LINES
    else:
        args = ["-size", "1440x900", "xc:white", "-fill", "gray95",
                "-draw", "rectangle 0,0 1440,50", "-fill", "gray92",
                "-draw", "rectangle 0,50 300,900", "-font", "DejaVu-Sans"]
        for x, y, size, text, colour, box in SCREEN_ITEMS:
            if box:
                width = int(size * 0.62 * len(text)) + 40
                args += ["-fill", box, "-draw",
                         f"roundrectangle {x - 20},{y - size - 12} "
                         f"{x - 20 + width},{y + 14} 8,8"]
            args += ["-fill", colour, "-pointsize", str(size),
                     "-annotate", f"+{x}+{y}", text]
        known = [item[3] for item in SCREEN_ITEMS]
    subprocess.run(["convert", *args, path], check=True)
    return known


def measure(command, cpus, env=None):
    """Runs `command`; returns (wall seconds, peak RSS in MiB, stdout)."""
    def pin():
        if cpus:
            os.sched_setaffinity(0, cpus)
    start = time.monotonic()
    process = subprocess.Popen(command, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, preexec_fn=pin,
                               env=env)
    output = process.stdout.read()
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.monotonic() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        raise RuntimeError(f"{command[0]} exited with {process.returncode}")
    return wall, usage.ru_maxrss / 1024.0, output.decode("utf-8")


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


def score(known, found):
    """(character error rate, lines lost, lines duplicated, set of lost)."""
    found = [" ".join(line.split()) for line in found if line.strip()]
    errors = characters = duplicated = 0
    lost = set()
    for line in known:
        distances = [substring_distance(line, text) for text in found]
        best = min(distances, default=len(line))
        errors += best
        characters += len(line)
        if best > len(line) / 3:
            lost.add(line)
        if sum(1 for d in distances if d <= len(line) / 3) > 1:
            duplicated += 1
    return errors / characters, len(lost), duplicated, lost


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--tool", required=True, help="path of quendle-tool")
    parser.add_argument("--cpus", default="0,1",
                        help="cores to pin every run to; empty for all")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--keep", help="folder to keep images and overlays in")
    options = parser.parse_args()
    cpus = {int(c) for c in options.cpus.split(",") if c}
    options.tool = os.path.abspath(options.tool)

    folder = options.keep or tempfile.mkdtemp(prefix="ocr-bench-")
    os.makedirs(folder, exist_ok=True)
    peer_env = dict(os.environ)
    single_env = dict(os.environ, OMP_THREAD_LIMIT="1")
    print(f"cores: {sorted(cpus) if cpus else 'all'}, runs: {options.runs}, "
          f"languages: {LANGUAGES}")
    header = (f"{'image':<20} {'program':<22} {'wall s':>7} {'peak MiB':>9} "
              f"{'CER':>7} {'lost':>5} {'dup':>4}")
    print(header)
    print("-" * len(header))
    goals_met = True
    for kind, size in (("page", "2000x2000"), ("screenshot", "1440x900"),
                       ("phone", "1080x2400")):
        image = os.path.join(folder, f"{kind}.png")
        known = render(kind, image)
        programs = [
            ("quendle-tool ocr",
             [options.tool, "ocr", image], peer_env, "rows"),
            ("tesseract",
             ["tesseract", image, "-", "-l", LANGUAGES], peer_env, "text"),
            ("tesseract OMP=1",
             ["tesseract", image, "-", "-l", LANGUAGES], single_env, "text"),
        ]
        results = {}
        for name, command, env, form in programs:
            walls, peaks, output = [], [], ""
            for _ in range(options.runs):
                wall, peak, output = measure(command, cpus, env)
                walls.append(wall)
                peaks.append(peak)
            if form == "rows":
                found = [row["t"] for row in json.loads(output)["rows"]]
            else:
                found = output.splitlines()
            cer, lost, duplicated, lost_lines = score(known, found)
            results[name] = (statistics.median(walls), max(peaks), cer,
                             lost_lines)
            print(f"{kind + ' ' + size:<20} {name:<22} "
                  f"{statistics.median(walls):7.2f} {max(peaks):9.1f} "
                  f"{cer:7.4f} {lost:5d} {duplicated:4d}")
        ours, peer = results["quendle-tool ocr"], results["tesseract"]
        best_peer_wall = min(peer[0], results["tesseract OMP=1"][0])
        # Lines that the whole-image engine finds but the bands lose.
        band_losses = len(ours[3] - peer[3])
        print(f"{'':<20} {'ratio to tesseract':<22} {ours[0] / peer[0]:7.2f} "
              f"{ours[1] / peer[1]:9.2f}   (wall vs faster peer "
              f"{ours[0] / best_peer_wall:.2f}; lines lost to banding: "
              f"{band_losses})")
        goals_met &= (ours[0] <= 0.6 * peer[0] and ours[2] <= peer[2] and
                      ours[1] <= peer[1] and band_losses == 0)
        if options.keep:
            subprocess.run([options.tool, "ocr", image, "--overlay",
                            os.path.join(folder, f"{kind}-overlay.png")],
                           stdout=subprocess.DEVNULL, check=True)
    print("goals (wall <= 0.6x, CER and peak memory no worse, no line lost "
          f"to banding): {'met' if goals_met else 'NOT met'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

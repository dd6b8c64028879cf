import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {planRecognition, recognitionLimits as limits, rowsToSource} from '../recognition.js';

// Every plan must be one the host reads, with the whole image on it.
function assertAcceptable(plan, width, height) {
  const context = `${width} x ${height}: ${JSON.stringify(plan)}`;
  assert.equal(plan.ok, true, context);
  assert.ok(plan.canvasWidth >= limits.minWidth && plan.canvasWidth <= limits.maxWidth, context);
  assert.ok(plan.canvasHeight >= limits.minHeight && plan.canvasHeight <= limits.maxHeight, context);
  assert.ok(plan.canvasWidth * plan.canvasHeight <= limits.maxPixels, context);
  assert.ok(Number.isInteger(plan.canvasWidth) && Number.isInteger(plan.canvasHeight), context);
  assert.ok(Number.isInteger(plan.offsetX) && Number.isInteger(plan.offsetY), context);
  assert.ok(plan.scale > 0 && plan.scale <= limits.maxUpscale, context);
  // One scale for both sides: the aspect ratio stays.
  assert.equal(plan.drawnWidth, width * plan.scale, context);
  assert.equal(plan.drawnHeight, height * plan.scale, context);
  assert.ok(plan.offsetX >= 0 && plan.offsetX + plan.drawnWidth <= plan.canvasWidth + 1e-6, context);
  assert.ok(plan.offsetY >= 0 && plan.offsetY + plan.drawnHeight <= plan.canvasHeight + 1e-6, context);
  assert.deepEqual([plan.sourceWidth, plan.sourceHeight], [width, height]);
}

describe('planRecognition', () => {
  // [what, width, height, scale, canvasWidth, canvasHeight, offsetX, offsetY]
  const cases = [
    ['a single pixel grows by the cap and is centred', 1, 1, 4, 540, 620, 268, 308],
    ['a button grows by the cap, then is padded to the least height', 300, 120, 4, 1200, 620, 0, 70],
    ['a small square grows by the cap, padded both ways', 200, 100, 4, 800, 620, 0, 110],
    ['a thin column grows by the cap, padded to the least width', 100, 700, 4, 540, 2800, 70, 0],
    ['a banner grows just until it is high enough', 600, 300, 620 / 300, 1240, 620, 0, 0],
    ['one pixel short of the least width grows to reach it', 539, 620, 540 / 539, 540, 622, 0, 0],
    ['exactly the least size passes as it is', 540, 620, 1, 540, 620, 0, 0],
    ['exactly the widest passes as it is', 6000, 620, 1, 6000, 620, 0, 0],
    ['one pixel too wide shrinks to the widest', 6001, 620, 6000 / 6001, 6000, 620, 0, 0],
    ['exactly the highest passes as it is', 540, 8000, 1, 540, 8000, 0, 0],
    ['one pixel too high shrinks to the highest', 540, 8001, 8000 / 8001, 540, 8000, 0, 0],
    ['exactly the largest area passes as it is', 4000, 3000, 1, 4000, 3000, 0, 0],
    ['one row over the largest area shrinks to whole pixels within it', 4000, 3001, 3000 / 3001, 3999, 3000, 0, 0],
    ['the largest sides shrink by half to the largest area', 6000, 8000, 0.5, 3000, 4000, 0, 0],
    ['a huge square shrinks to whole pixels within the area', 7000, 7000, 3464 / 7000, 3464, 3464, 0, 0],
    ['a very tall strip shrinks to the height, padded in width', 100, 20000, 0.4, 540, 8000, 250, 0],
    ['a very wide strip shrinks to the width, padded in height', 20000, 50, 0.3, 6000, 620, 0, 302],
  ];
  for (const [what, width, height, scale, canvasWidth, canvasHeight, offsetX, offsetY] of cases) {
    test(`${what} (${width} x ${height})`, () => {
      const plan = planRecognition({width, height});
      assertAcceptable(plan, width, height);
      assert.ok(Math.abs(plan.scale - scale) < 1e-12, `scale ${plan.scale}, not ${scale}`);
      assert.deepEqual([plan.canvasWidth, plan.canvasHeight, plan.offsetX, plan.offsetY],
          [canvasWidth, canvasHeight, offsetX, offsetY]);
    });
  }

  test('every size from one pixel to far past the limits gets an acceptable plan or a refusal', () => {
    const sides = [1, 2, 3, 7, 50, 135, 155, 300, 539, 540, 541, 619, 620, 621, 1000, 2999, 3000,
      3001, 3464, 3465, 4000, 5999, 6000, 6001, 7999, 8000, 8001, 12000, 50000, 1_000_000];
    for (const width of sides) {
      for (const height of sides) {
        const plan = planRecognition({width, height});
        if (plan.ok) {
          assertAcceptable(plan, width, height);
          const within = width >= limits.minWidth && width <= limits.maxWidth &&
              height >= limits.minHeight && height <= limits.maxHeight &&
              width * height <= limits.maxPixels;
          if (within) assert.equal(plan.scale, 1, `${width} x ${height} was changed`);
        } else {
          // Only when fitting the largest sides leaves less than a pixel.
          const fit = Math.min(limits.maxWidth / width, limits.maxHeight / height);
          assert.ok(Math.min(width, height) * fit < 1, `${width} x ${height}: ${plan.reason}`);
        }
      }
    }
  });

  // [what, size, words the reason must hold]
  const refusals = [
    ['a hair-thin column', {width: 1, height: 10000}, /1 x 10000.*wide/],
    ['a hair-thin row', {width: 30000, height: 1}, /30000 x 1.*high/],
    ['a zero side', {width: 0, height: 100}, /0 x 100/],
    ['a negative side', {width: -5, height: 5}, /-5 x 5/],
    ['a fractional side', {width: 2.5, height: 10}, /2.5 x 10/],
    ['a side given as text', {width: '100', height: 100}, /100 x 100/],
    ['no side', {width: NaN}, /NaN x undefined/],
    ['no size at all', undefined, /undefined x undefined/],
  ];
  for (const [what, size, reason] of refusals) {
    test(`refuses ${what} with a reason`, () => {
      const plan = planRecognition(size);
      assert.equal(plan.ok, false);
      assert.match(plan.reason, reason);
      assert.deepEqual(Object.keys(plan).sort(), ['ok', 'reason']);
    });
  }
});

describe('rowsToSource', () => {
  const button = planRecognition({width: 300, height: 120});  // x4, 70 rows of margin above
  const huge = planRecognition({width: 7000, height: 7000});   // x 3464/7000

  // [what, plan, box on the canvas, box in the source]
  const cases = [
    ['exact pixels map exactly', button, [40, 110, 1160, 250], [10, 10, 290, 45]],
    ['fractions round outward', button, [41, 111, 1159, 249], [10, 10, 290, 45]],
    ['the margin is clipped off', button, [0, 0, 1200, 620], [0, 0, 300, 120]],
    ['a box wholly in the margin clips to an edge', button, [0, 0, 100, 60], [0, 0, 25, 0]],
    ['a shrunk image maps back out, rounded outward', huge, [100, 200, 300, 400], [202, 404, 607, 809]],
    ['the whole canvas of a shrunk image is the whole image', huge, [0, 0, 3464, 3464], [0, 0, 7000, 7000]],
  ];
  for (const [what, plan, canvasBox, sourceBox] of cases) {
    test(what, () => {
      const rows = [{t: 'Quendle', c: 0.93, b: canvasBox}];
      assert.deepEqual(rowsToSource(rows, plan), [{t: 'Quendle', c: 0.93, b: sourceBox}]);
      assert.deepEqual(rows[0].b, canvasBox, 'the input was changed');
    });
  }

  test('keeps every row, its order, text and confidence', () => {
    const rows = [{t: 'b', c: 0.5, b: [0, 70, 4, 74]}, {t: '', c: 0, b: [4, 74, 8, 78]}];
    assert.deepEqual(rowsToSource(rows, button).map(({t, c}) => ({t, c})),
        [{t: 'b', c: 0.5}, {t: '', c: 0}]);
    assert.deepEqual(rowsToSource([], button), []);
  });

  // [what, rows, plan]
  const bad = [
    ['rows that are not a list', {rows: []}, button],
    ['a row without a box', [{t: 'x', c: 1}], button],
    ['a box of three numbers', [{t: 'x', c: 1, b: [1, 2, 3]}], button],
    ['a row without text', [{c: 1, b: [1, 2, 3, 4]}], button],
    ['a refusal instead of a plan', [], planRecognition({width: 0, height: 0})],
    ['no plan', [], undefined],
  ];
  for (const [what, rows, plan] of bad) {
    test(`throws a TypeError for ${what}`, () => {
      assert.throws(() => rowsToSource(rows, plan), TypeError);
    });
  }
});

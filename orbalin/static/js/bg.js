// The sign-in page's background: a field of dots rolling towards the viewer like a slow wave.
(function () {
  'use strict';
  var canvas = document.getElementById('bg');
  if (!canvas || !canvas.getContext) return;
  var ctx = canvas.getContext('2d');

  var FOV = 250;            // distance of the eye from the projection plane
  var HEIGHT = 1000;        // canvas height in pixels
  var CENTRE_Y = 0.65;      // horizon, as a share of the height
  var SPEED = 0.4;          // how far every point comes nearer per frame
  var DEPTH = 500;          // z runs over [-250, 250)
  var DOT = [17, 122, 181]; // the dots' colour
  var BACKGROUND = '#17293a';

  var points = [];
  for (var x = -400; x <= 395; x += 5) {
    for (var z = -250; z <= 245; z += 5) {
      points.push({ x: x, y: 0, z: z });
    }
  }

  function resize() {
    canvas.width = window.innerWidth;
    canvas.height = HEIGHT;
  }

  function frame(time) {
    var w = canvas.width, h = canvas.height;
    ctx.fillStyle = BACKGROUND;
    ctx.fillRect(0, 0, w, h);
    var image = ctx.getImageData(0, 0, w, h);
    var data = image.data;
    var cx = w / 2, cy = h * CENTRE_Y;
    var count = points.length;
    for (var i = 0; i < count; i++) {
      var p = points[i];
      p.z -= SPEED;
      if (p.z < -250) p.z += DEPTH;
      p.y = h / 14 + 10 * Math.sin(15 * i / count + time / 450);
      var scale = FOV / (FOV + p.z);
      if (!(scale > 0) || !isFinite(scale)) continue;
      var sx = Math.round(p.x * scale + cx);
      var sy = Math.round(p.y * scale + cy);
      if (sx < 0 || sx >= w || sy < 0 || sy >= h) continue;
      var at = (sy * w + sx) * 4;
      data[at] = DOT[0];
      data[at + 1] = DOT[1];
      data[at + 2] = DOT[2];
      data[at + 3] = 255;
    }
    ctx.putImageData(image, 0, 0);
    window.requestAnimationFrame(frame);
  }

  window.addEventListener('resize', resize);
  resize();
  window.requestAnimationFrame(frame);
})();

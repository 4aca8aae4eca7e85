-- @params: [{"id":"speed","name":"Speed","param_type":{"type":"Float","config":{"default":1,"min":0.1,"max":5,"step":0.1}},"automatable":true},{"id":"segments","name":"Segments","param_type":{"type":"Float","config":{"default":3,"min":2,"max":8,"step":1}},"automatable":true}]
-- 2D: kaleidoscope with mirror symmetry

-- The defaults while the slot holds no values; its values replace them on every frame.
param_speed = param_speed or 1
param_segments = param_segments or 3

function render()
  local t = time * param_speed
  local wedge = 2 * pi / max(1, floor(param_segments))
  for i = 0, led_count - 1 do
    local x, y = pos_x(i) - 0.5, pos_y(i) - 0.5
    local r = sqrt(x * x + y * y)
    local a = fmod(atan2(y, x) + t * 0.3, wedge)
    if a > wedge / 2 then a = wedge - a end  -- mirrored inside each wedge
    local pattern = sin(a * 6 + t) + sin(r * 12 - t * 2)
    local hue = fmod(pattern * 90 + t * 30, 360)
    set_led_hsv(i, hue, 1, 0.6 + 0.4 * sin(r * 8 + a * 4 - t))
  end
end

-- @params: [{"id":"speed","name":"Speed","param_type":{"type":"Float","config":{"default":1,"min":0.1,"max":5,"step":0.1}},"automatable":true},{"id":"scale","name":"Scale","param_type":{"type":"Float","config":{"default":1,"min":0.3,"max":3,"step":0.1}},"automatable":true}]
-- 2D: classic plasma

-- The defaults while the slot holds no values; its values replace them on every frame.
param_speed = param_speed or 1
param_scale = param_scale or 1

function render()
  local t = time * param_speed
  local k = 10 * param_scale
  for i = 0, led_count - 1 do
    local x, y = pos_x(i), pos_y(i)
    local cx = x + 0.5 * sin(t / 5)
    local cy = y + 0.5 * cos(t / 3)
    local v = sin(x * k + t) + sin((y * k + t) / 2) + sin((x + y) * k / 2 + t) + sin(sqrt(cx * cx + cy * cy) * k + t)
    set_led_hsv(i, fmod(v * 45 + t * 20, 360), 1, 1)
  end
end

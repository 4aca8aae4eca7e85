-- @params: [{"id":"size","name":"Spot Size","param_type":{"type":"Float","config":{"default":0.25,"min":0.05,"max":0.6,"step":0.01}},"automatable":true},{"id":"speed","name":"Speed","param_type":{"type":"Float","config":{"default":1,"min":0.2,"max":3,"step":0.1}},"automatable":true}]
-- 2D: moving spotlight with a soft edge

-- The defaults while the slot holds no values; its values replace them on every frame.
param_size = param_size or 0.25
param_speed = param_speed or 1

function render()
  local cx = 0.5 + 0.35 * sin(time * param_speed * 1.3)
  local cy = 0.5 + 0.2 * sin(time * param_speed * 0.9 + 1)
  local core = param_size * 0.6
  for i = 0, led_count - 1 do
    local dx, dy = pos_x(i) - cx, pos_y(i) - cy
    local d = sqrt(dx * dx + dy * dy)
    local value = clamp(1 - (d - core) / (param_size - core), 0, 1)
    set_led_rgb(i, value, value * 0.9, value * 0.75)
  end
end
